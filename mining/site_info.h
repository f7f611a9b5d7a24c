// The site-information probe: SEO figures about one domain from six pages (site A's whois,
// PR, Baidu weight and backlink lookups, and Baidu's "site:" and "domain:" queries).
//
// Stateless: the probe runs on the calling run's thread with that run's web_client and keeps
// nothing between calls. Once the client's stop is requested, the remaining lookups return at
// once and their figures stay empty or 0. A lookup that gives nothing says why through the
// caller's reason callback, on the same thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "run/reasons.h"
#include "run/settings.h"

namespace ciku
{

class web_client;

// The probe's result, in the order of the Baidu list's columns 7 to 18. Texts are GBK. A
// figure that could not be found is the empty text or 0.
struct site_info {
    std::string created;        // domain creation date, as the whois page shows it
    std::string expires;        // domain expiry date, as the whois page shows it
    int32_t pr = 0;             // PR
    int32_t br = 0;             // Baidu weight
    std::string snapshot;       // snapshot date of the home page in Baidu's "site:" results
    int32_t backlinks = 0;      // backlink count
    int32_t traffic_min = 0;    // lower bound of the Baidu traffic estimate
    int32_t traffic_max = 0;    // upper bound of the Baidu traffic estimate
    int32_t outbound_links = 0; // no lookup exists: always 0
    int32_t home_links = 0;     // no lookup exists: always 0
    int32_t indexed = 0;        // pages indexed by Baidu
    int32_t reverse_links = 0;  // Baidu reverse links
};

// Told why a lookup gave nothing: fetch_failed for a page that could not be fetched, blocked
// for a refusal (HTTP 403/429/503, a verification host, or a verification page where the
// figures should be). Text GBK or ASCII; address the lookup's.
using probe_reason_sink =
    std::function<void(reason_code code, const std::string& text, const std::string& address)>;

// Fetches the six lookup pages for the host of domain (lower-cased, port removed), one after
// the other, and cuts the figures out of them. Every step runs whatever the earlier ones found
// (a refused lookup too: the figures of that page stay empty or 0). Nothing is reported for a
// lookup cut short by a stop.
site_info probe_site_info(web_client& web, const site_hosts& hosts, const std::string& domain,
                          const probe_reason_sink& reason = {});

} // namespace ciku
