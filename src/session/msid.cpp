#include "session/msid.hpp"

#include <vector>

namespace velmar::session::msid {

namespace {

struct Line {
    std::string_view text;  // without its ending
    std::string_view end;   // "\r\n", "\n" or empty at the end of the text
};

std::vector<Line> split_lines(std::string_view sdp) {
    std::vector<Line> lines;
    while (!sdp.empty()) {
        const auto nl = sdp.find('\n');
        if (nl == std::string_view::npos) {
            lines.push_back({sdp, {}});
            break;
        }
        const bool cr = nl > 0 && sdp[nl - 1] == '\r';
        lines.push_back(
            {sdp.substr(0, cr ? nl - 1 : nl), sdp.substr(cr ? nl - 1 : nl, cr ? 2 : 1)});
        sdp.remove_prefix(nl + 1);
    }
    return lines;
}

// One media section: the index of its "m=" line and of the line after its end.
struct Section {
    std::size_t begin, end;
};

}  // namespace

std::string name_video(std::string_view sdp, std::string_view stream, std::string_view track) {
    const auto lines = split_lines(sdp);
    const std::string ids = std::string(stream) + " " + std::string(track);
    std::string out;
    out.reserve(sdp.size() + 64);

    std::vector<Section> sections;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!lines[i].text.starts_with("m=")) continue;
        if (!sections.empty()) sections.back().end = i;
        sections.push_back({i, lines.size()});
    }
    std::size_t next = 0;  // next section
    std::size_t insert_after = lines.size();
    bool video = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (next < sections.size() && i == sections[next].begin) {
            const Section s = sections[next++];
            video = lines[i].text.starts_with("m=video ");
            insert_after = lines.size();
            if (video) {
                bool has_msid = false;
                std::size_t mid = s.begin;
                for (std::size_t j = s.begin; j < s.end; ++j) {
                    if (lines[j].text.starts_with("a=msid:")) has_msid = true;
                    if (lines[j].text.starts_with("a=mid:")) mid = j;
                }
                if (!has_msid) insert_after = mid;
            }
        }
        const std::string_view text = lines[i].text;
        if (video && text.starts_with("a=ssrc:")) {
            const auto at = text.find(" msid:");
            if (at != std::string_view::npos) {
                out.append(text.substr(0, at + 6)).append(ids).append(lines[i].end);
                continue;
            }
        }
        if (video && text.starts_with("a=msid:")) {
            out.append("a=msid:").append(ids).append(lines[i].end);
            continue;
        }
        out.append(text).append(lines[i].end);
        if (i == insert_after) {
            if (lines[i].end.empty()) out.append("\r\n");
            out.append("a=msid:").append(ids).append(lines[i].end);
        }
    }
    return out;
}

}  // namespace velmar::session::msid
