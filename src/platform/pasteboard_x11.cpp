// The pasteboard on X11: the CLIPBOARD selection. Writes hand the content to
// the owner thread; reads ask the current owner (which may be that thread)
// over the reader's own connection, one read at a time.

#include <X11/Xatom.h>

#include <algorithm>
#include <mutex>

#include "platform/clip_formats.hpp"
#include "platform/clipboard_owner.hpp"
#include "platform/file_uri.hpp"
#include "platform/pasteboard.hpp"
#include "util/utf8.hpp"

namespace velmar::platform {

namespace {

using x11::Offer;
using x11::Offers;
using x11::Property;
using x11::SelectionAtoms;
using x11::SelectionReader;

Offers text_offers(const SelectionAtoms& a, const std::string& text) {
    auto utf8_bytes = std::make_shared<const std::string>(utf8::lenient(text));
    auto latin1 = std::make_shared<const std::string>(clip_formats::to_latin1(text));
    return {{a.utf8_string, a.utf8_string, utf8_bytes},
            {a.text_plain_utf8, a.text_plain_utf8, utf8_bytes},
            {XA_STRING, XA_STRING, latin1},
            {a.text, a.utf8_string, utf8_bytes}};
}

Offers file_offers(const SelectionAtoms& a, const file_uri::Paths& paths) {
    // Pasted as text (a terminal, an editor) the files are their paths.
    std::string plain;
    for (const auto& p : paths) plain += (plain.empty() ? "" : "\n") + p.string();
    Offers offers = text_offers(a, plain);
    offers.insert(
        offers.begin(),
        {{a.gnome_copied_files, a.gnome_copied_files,
          std::make_shared<const std::string>(file_uri::gnome_copied_files(paths))},
         {a.uri_list, a.uri_list, std::make_shared<const std::string>(file_uri::uri_list(paths))}});
    return offers;
}

// What the owner offers: its targets, or, from an owner that answers every
// request with its one kind of content, that content itself.
struct Offered {
    std::vector<Atom> targets;
    std::optional<Property> sole;
    bool has(Atom target) const {
        return std::find(targets.begin(), targets.end(), target) != targets.end();
    }
};

std::optional<Offered> offered(SelectionReader& reader) {
    const auto& a = reader.atoms();
    if (!reader.owned()) return std::nullopt;
    auto answer = reader.convert(a.targets);
    switch (answer.outcome) {
        case SelectionReader::Outcome::failed:
            return std::nullopt;
        case SelectionReader::Outcome::refused:
            // Owners from before TARGETS still answer the plain text types.
            return Offered{{a.utf8_string, XA_STRING}, std::nullopt};
        case SelectionReader::Outcome::answered:
            break;
    }
    Property& value = answer.value;
    if ((value.type == XA_ATOM || value.type == a.targets) && value.format == 32)
        return Offered{{value.items.begin(), value.items.end()}, std::nullopt};
    return Offered{{}, std::move(value)};
}

// The content type of an answer (which need not be the target asked for).
clip_formats::Format format_of(const SelectionAtoms& a, const Property& value) {
    using clip_formats::Format;
    if (value.format != 8) return Format::other;
    if (value.type == XA_STRING) return Format::latin1;
    if (value.type == a.utf8_string || value.type == a.text_plain_utf8 ||
        value.type == a.text_plain || value.type == a.text)
        return Format::utf8;
    if (value.type == a.uri_list) return Format::uri_list;
    if (value.type == a.gnome_copied_files) return Format::gnome_copied_files;
    return Format::other;
}

std::optional<std::string> text_of(const SelectionAtoms& a, const Property& value) {
    return clip_formats::text_of(format_of(a, value), value.bytes);
}

std::optional<file_uri::Paths> files_of(const SelectionAtoms& a, const Property& value) {
    return clip_formats::files_of(format_of(a, value), value.bytes);
}

class X11Pasteboard final : public Pasteboard {
  public:
    X11Pasteboard(std::unique_ptr<x11::ClipboardOwner> owner, X11PasteboardLimits limits)
        : owner_(std::move(owner)), limits_(limits) {}

    std::uint32_t change_count() override { return owner_->change_count(); }

    std::optional<std::uint32_t> write_text(const std::string& text) override {
        return owner_->own(text_offers(owner_->atoms(), text));
    }

    std::optional<std::uint32_t> write_files(const file_uri::Paths& paths) override {
        if (paths.empty()) return std::nullopt;
        return owner_->own(file_offers(owner_->atoms(), paths));
    }

    std::optional<std::string> read_text() override {
        return with_reader([](SelectionReader& reader) -> std::optional<std::string> {
            const auto& a = reader.atoms();
            auto what = offered(reader);
            if (!what) return std::nullopt;
            if (what->sole) return text_of(a, *what->sole);
            for (Atom target : {a.utf8_string, a.text_plain_utf8, Atom(XA_STRING), a.text,
                                a.text_plain, a.uri_list}) {
                if (!what->has(target)) continue;
                auto answer = reader.convert(target);
                if (answer.outcome == SelectionReader::Outcome::failed) return std::nullopt;
                if (answer.outcome != SelectionReader::Outcome::answered) continue;
                if (auto text = text_of(a, answer.value)) return text;
            }
            return std::nullopt;
        });
    }

    std::optional<file_uri::Paths> read_files() override {
        return with_reader([](SelectionReader& reader) -> std::optional<file_uri::Paths> {
            const auto& a = reader.atoms();
            auto what = offered(reader);
            if (!what) return std::nullopt;
            if (what->sole) return files_of(a, *what->sole);
            for (Atom target : {a.uri_list, a.gnome_copied_files}) {
                if (!what->has(target)) continue;
                auto answer = reader.convert(target);
                if (answer.outcome == SelectionReader::Outcome::failed) return std::nullopt;
                if (answer.outcome != SelectionReader::Outcome::answered) continue;
                if (auto files = files_of(a, answer.value)) return files;
            }
            return std::nullopt;
        });
    }

  private:
    // Runs `read` with the reader, opened on first use; a reader left with
    // stale events by a failed read is replaced by a fresh one next time.
    template <class Read>
    auto with_reader(Read read) -> decltype(read(std::declval<SelectionReader&>())) {
        std::lock_guard lock(reader_mutex_);
        if (!reader_) {
            auto opened = SelectionReader::open({limits_.reply, limits_.transfer});
            if (!opened) return std::nullopt;
            reader_.emplace(std::move(opened.value()));
        }
        auto result = read(*reader_);
        if (reader_->broken()) reader_.reset();
        return result;
    }

    std::unique_ptr<x11::ClipboardOwner> owner_;
    X11PasteboardLimits limits_;
    std::mutex reader_mutex_;
    std::optional<SelectionReader> reader_;
};

}  // namespace

Result<std::shared_ptr<Pasteboard>> open_x11_pasteboard(X11PasteboardLimits limits) {
    auto owner = x11::ClipboardOwner::start(limits.confirm);
    if (!owner) return std::move(owner).error();
    return std::shared_ptr<Pasteboard>(
        std::make_shared<X11Pasteboard>(std::move(owner.value()), limits));
}

}  // namespace velmar::platform
