// A run's way out to the network: its client set up from the network plan (the proxy, the
// refusal of a faulty settings file, the site's cookie file), and the next proxy of a proxy
// list for each domain or keyword. Runs on the run's own thread, with the run's client and
// view.
#pragma once

#include <functional>
#include <string>

#include "run/network_plan.h"
#include "run/reasons.h"

namespace ciku
{

class run_view;
class web_client;

// What setting a run's client up came to.
struct network_setup {
    std::string cookie_file;    // the site's cookie file (UTF-8); empty: none is set
    std::string cookie_failure; // why it was not loaded (GBK); empty when it was or none is set
};

// Sets the client up for a run of site and takes the proxy of its first domain or keyword. A
// null plan leaves the client direct.
network_setup prepare_network(web_client& web, network_plan* plan, network_site site);

// Gives the client the proxy of the next domain or keyword (the first one is taken by
// prepare_network).
void use_next_proxy(web_client& web, network_plan* plan, network_site site);

// Tells a cookie file that could not be loaded, once the run has its reporter: a
// cookies_failed reason and a message; the run goes on without the file. Nothing when the
// set-up had no such failure.
using reason_sink =
    std::function<void(reason_code code, const std::string& text, const std::string& address)>;
void tell_network_setup(const network_setup& setup, run_view& view, const reason_sink& reason);

// The message shown for a cookie file that could not be loaded (GBK).
std::string cookie_file_failure_text(const std::string& why);

} // namespace ciku
