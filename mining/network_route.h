// A run's way out to the network: its client set up from the network plan (the proxy, the
// refusal of a faulty settings file, the site's cookie file), and the next proxy of a proxy
// list for each domain or keyword. Runs on the run's own thread, with the run's client and
// view.
#pragma once

#include <string>

#include "run/network_plan.h"

namespace ciku
{

class run_view;
class web_client;

// Sets the client up for a run of site and takes the proxy of its first domain or keyword. A
// cookie file that cannot be read is a message; the run goes on without it. A null plan
// leaves the client direct.
void prepare_network(web_client& web, network_plan* plan, network_site site, run_view& view);

// Gives the client the proxy of the next domain or keyword (the first one is taken by
// prepare_network).
void use_next_proxy(web_client& web, network_plan* plan, network_site site);

// The texts shown for the network set-up (GBK).
std::string cookie_file_failure_text(const std::string& why);

} // namespace ciku
