/*
 * Defines a GObject subclass of GstRTPHeaderExtension that writes the three-byte, all-zero
 * playout-delay payload, plus the SDP helpers around it. offer() puts the extension's extmap into
 * the codec caps at OFFER_ID. A Writer owns one extension instance, and attach() hands it to the
 * payloader. Writer::answer() then parses the answer through answered_id() and id_in(), adopts the
 * answered id and flips the instance's writing flag. That flag is the only state shared with the
 * streaming thread: until answer() accepts the extension, write() adds nothing to any packet.
 */
#include "session/playout_delay.hpp"

#include <gst/gst.h>
#include <gst/rtp/rtp.h>

#include <charconv>
#include <string>

namespace velmar::session::playout_delay {

namespace {

// The extension's payload: the smallest and the largest delay, 12 bits each
// in units of 10 ms; both zero.
constexpr gsize kSize = 3;

// The parent must be the first member: of() casts a GstRTPHeaderExtension pointer straight to this
// struct.
struct VelmarPlayoutDelay {
    GstRTPHeaderExtension parent;
    // GObject zero-fills new instances, so writing starts at 0 and nothing is written before
    // answer().
    gint writing;  // atomic: written from the session, read on the streaming thread
};

struct VelmarPlayoutDelayClass {
    GstRTPHeaderExtensionClass parent_class;
};

// Generates velmar_playout_delay_get_type(), which calls the class_init and init functions below.
G_DEFINE_TYPE(VelmarPlayoutDelay, velmar_playout_delay, GST_TYPE_RTP_HEADER_EXTENSION)

VelmarPlayoutDelay* of(GstRTPHeaderExtension* ext) {
    return reinterpret_cast<VelmarPlayoutDelay*>(ext);
}

GstRTPHeaderExtensionFlags supported_flags(GstRTPHeaderExtension*) {
    return GstRTPHeaderExtensionFlags(GST_RTP_HEADER_EXTENSION_ONE_BYTE |
                                      GST_RTP_HEADER_EXTENSION_TWO_BYTE);
}

gsize max_size(GstRTPHeaderExtension*, const GstBuffer*) { return kSize; }

gssize write(GstRTPHeaderExtension* ext, const GstBuffer*, GstRTPHeaderExtensionFlags, GstBuffer*,
             guint8* data, gsize size) {
    // Returning 0 leaves the extension out of this packet entirely.
    if (!g_atomic_int_get(&of(ext)->writing)) return 0;
    // -1 reports an error to the payloader when it offers less room than max_size() promised.
    if (size < kSize) return -1;
    data[0] = data[1] = data[2] = 0;
    return gssize(kSize);
}

gboolean read(GstRTPHeaderExtension*, GstRTPHeaderExtensionFlags, const guint8*, gsize,
              GstBuffer*) {
    return TRUE;
}

void velmar_playout_delay_class_init(VelmarPlayoutDelayClass* klass) {
    auto* ext_class = GST_RTP_HEADER_EXTENSION_CLASS(klass);
    ext_class->get_supported_flags = supported_flags;
    ext_class->get_max_size = max_size;
    ext_class->write = write;
    ext_class->read = read;
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Playout delay (zero)",
                                          GST_RTP_HDREXT_ELEMENT_CLASS,
                                          "Asks the receiver to show frames at once", "velmar");
    // URI is a string_view, so it is copied into a std::string to get a NUL-terminated pointer.
    gst_rtp_header_extension_class_set_uri(ext_class, std::string(URI).c_str());
}

void velmar_playout_delay_init(VelmarPlayoutDelay*) {}

// "N[/direction] URI [attributes]" of an extmap attribute, when it names the
// extension and lets us send it.
std::optional<unsigned> id_in(std::string_view value) {
    unsigned id = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), id);
    if (ec != std::errc() || id == 0) return std::nullopt;
    std::string_view rest(end, value.data() + value.size() - end);
    if (rest.starts_with("/")) {
        const auto space = rest.find(' ');
        // With no space after the direction, space is npos, and the substring runs to the end of
        // the value.
        const std::string_view direction = rest.substr(1, space - 1);
        // The answer's side: it must be willing to receive it.
        if (direction != "recvonly" && direction != "sendrecv") return std::nullopt;
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space);
    }
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    // Only the first space-separated token is compared, so trailing extmap attributes are allowed.
    if (rest.substr(0, rest.find(' ')) != URI) return std::nullopt;
    return id;
}

}  // namespace

void offer(GstCaps* codec_caps) {
    const std::string field = "extmap-" + std::to_string(OFFER_ID);
    gst_caps_set_simple(codec_caps, field.c_str(), G_TYPE_STRING, std::string(URI).c_str(),
                        nullptr);
}

// Walks the SDP line by line, accepting "\n" or "\r\n" endings. It scans only the extmap lines of
// the first video section.
std::optional<unsigned> answered_id(std::string_view answer_sdp) {
    bool in_video = false;
    while (!answer_sdp.empty()) {
        const auto eol = answer_sdp.find('\n');
        std::string_view line = answer_sdp.substr(0, eol);
        answer_sdp =
            eol == std::string_view::npos ? std::string_view() : answer_sdp.substr(eol + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with("m=")) {
            // Only the first video section counts.
            if (in_video) return std::nullopt;
            in_video = line.starts_with("m=video ");
            // A video port of 0 means the answer rejected the section.
            if (in_video && line.starts_with("m=video 0 ")) return std::nullopt;
        } else if (in_video && line.starts_with("a=extmap:")) {
            if (auto id = id_in(line.substr(9))) return id;
        }
    }
    return std::nullopt;
}

Writer::Writer()
    : ext_(glib::Ref<GstRTPHeaderExtension>::sink(
          GST_RTP_HEADER_EXTENSION(g_object_new(velmar_playout_delay_get_type(), nullptr)))) {
    // Gives the instance the offered id until an answer supplies its own.
    gst_rtp_header_extension_set_id(ext_.get(), OFFER_ID);
}

Writer::~Writer() = default;

void Writer::attach(GstElement* payloader) {
    g_signal_emit_by_name(payloader, "add-extension", ext_.get());
}

void Writer::answer(std::string_view answer_sdp) {
    const auto id = answered_id(answer_sdp);
    // Ids above 14 need the two-byte form, which the payloader picks itself.
    if (id && *id <= 255) gst_rtp_header_extension_set_id(ext_.get(), *id);
    // Any answer without an acceptable id clears the flag, so a later answer can also switch
    // writing off.
    g_atomic_int_set(&of(ext_.get())->writing, (id && *id <= 255) ? 1 : 0);
}

bool Writer::writing() const { return g_atomic_int_get(&of(ext_.get())->writing) != 0; }

}  // namespace velmar::session::playout_delay
