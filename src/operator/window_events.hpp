#pragma once
// The main window's close handling as rules: closing hides the window (the
// console keeps running in the menu bar, with a one-time notice saying so)
// unless the user chose to quit.

#include <atomic>

namespace velmar::console {

// The user chose the quit item: closing the main window really closes it.
inline std::atomic<bool> QUITTING{false};
// The one-time background notice has been shown in this process.
inline std::atomic<bool> TOLD_TRAY{false};

inline constexpr const char* kBackgroundTitle = "Velmar arka planda";
inline constexpr const char* kBackgroundBody =
    "Yeni talepler için bildirim almaya devam edeceksiniz. Kapatmak için "
    "menü çubuğundaki"
    " simgeden Çıkış'ı seçin.";

// What a close request does: true when the window may close; otherwise the
// caller hides it, and `notice` tells whether to show the background notice.
struct CloseStep {
    bool close = false;
    bool notice = false;
};
// Reads and updates the flags (switches capture off on a hide).
CloseStep on_close_requested();

// What the quit item does before the application ends: marks the close that
// follows as a real one and switches capture off.
void prepare_quit();

}  // namespace velmar::console
