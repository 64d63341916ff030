#include "support/temp_home.hpp"

#include <unistd.h>

#include "util/file.hpp"

namespace velmar::test {

// Points HOME at a new temporary folder for the object's lifetime, then restores HOME and
// XDG_CONFIG_HOME and removes the folder with everything in it.
TempHome::TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmar-home-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    // Saved so the destructor can put it back; it stays cleared while the object lives.
    if (const char* x = std::getenv("XDG_CONFIG_HOME")) old_xdg_ = x;
    ::setenv("HOME", path_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
}

TempHome::~TempHome() {
    if (old_home_)
        ::setenv("HOME", old_home_->c_str(), 1);
    else
        ::unsetenv("HOME");
    if (old_xdg_) ::setenv("XDG_CONFIG_HOME", old_xdg_->c_str(), 1);
    std::error_code ec;
    // Errors are ignored, so a folder that cannot be removed is left behind.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempHome::app_dir() const {
    return path_ / "Library" / "Application Support" / "Velmar";
}

std::string TempHome::log_text() const { return file::read(app_dir() / "agent.log").value_or(""); }

}  // namespace velmar::test
