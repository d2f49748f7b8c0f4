#pragma once

#include <string>

namespace Corvane::UpdateManager {

// The one percent-encoding rule of every address the updater requests (descriptions, installers, components):
// in the part after the authority, a character that a path or query may not hold is written as "%XX"; an
// escape already there ("%" and two hex digits) is kept exactly as written, so an address is never encoded
// twice; any other "%" becomes "%25". ";" and "," are encoded as well: the ";" between product ids reaches the
// server as "%3B". The first "#" after the authority begins the fragment, which is never sent.
std::string EncodedUrl(const std::string& url);

// What a request for `url` sends as its target: the path and query of the encoded URL, without the fragment;
// "/" when the URL has no path.
std::string RequestTarget(const std::string& url);

// `name` as one piece of a path, taken literally: everything but letters, digits and "-._~" is encoded, "%",
// "/", "?" and "#" included.
std::string UrlSegment(const std::string& name);

} // namespace Corvane::UpdateManager
