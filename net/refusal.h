// Telling a failed fetch and a refusal apart from an answer, for the reasons a run gives.
//
// A site that refuses us answers in one of a few ways: an HTTP status that says so (403, 429,
// 503), a redirect to a verification host, or an ordinary-looking page that asks for a
// verification code instead of listing results. A run that takes such a page for "no results"
// would report an empty list as if it were true; these helpers let it say "blocked" instead.
// Pure functions: any thread may call them.
#pragma once

#include <optional>
#include <string>

#include "net/web_client.h"

namespace ciku
{

// Why a fetch gave the empty text, for a reason line: curl's error text, or the HTTP status
// and the byte count ("HTTP 404, 0 bytes"). ASCII.
std::string fetch_failure_text(const request_outcome& outcome);

// The refusal a response stands for, by its status or where it was redirected: "HTTP 429"
// for 403, 429 and 503; 验证页面 (GBK) when the final address is on a verification host.
// Nothing otherwise.
std::optional<std::string> refusal(const request_outcome& outcome);

// True when the address's host is a verification or captcha host.
bool is_verification_address(const std::string& url);

// True when a page (GBK) that listed no results is a verification page: a 安全验证 page, or
// one asking for a 验证码. Only meaningful for a page whose rows did not match: a result page
// may well mention either word.
bool is_verification_page(const std::string& page);

// The why of a verification page or host: 验证页面 (GBK).
const std::string& verification_why();

} // namespace ciku
