#pragma once
// The media stream and track an offer names for its video, which a browser
// turns into event.streams and the track's id.

#include <string>
#include <string_view>

namespace velmar::session::msid {

// `sdp` with every video section naming `stream` and `track`: each
// "a=ssrc:<n> msid:..." line rewritten to "msid:<stream> <track>", and an
// "a=msid:<stream> <track>" line added after the section's "a=mid" line (or
// after its "m=" line) when the section has none; an "a=msid" line it has
// is rewritten the same way. Other sections and lines
// are kept byte for byte; lines end as in the input (CRLF or LF).
std::string name_video(std::string_view sdp, std::string_view stream, std::string_view track);

}  // namespace velmar::session::msid
