// Cosmos DB endpoints of the project: the reachability probe the Cosmos tab
// runs for a card's endpoint and for its emulator card.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/base/result.h"
#include "platform/rt/task.h"

namespace services::cosmos_check {

inline constexpr std::chrono::milliseconds kProbeBound{5000};

// An anonymous GET of ENDPOINT (trailing "/" dropped), bounded by 5 s: the
// elapsed milliseconds for 200, else the text for 401, 403 or another status,
// "No endpoint configured", or the HTTP client's error text. A local endpoint
// (localhost, 127.0.0.1) that fails with a TLS error is tried once more over
// http, and its self-signed certificate is accepted; a remote one's TLS
// failure is the result. Sends no credentials. UI thread; the request runs
// on the blocking pool and is dropped when the task is cancelled.
rt::Task<Result<std::uint64_t>> test_cosmos_endpoint(std::string endpoint);

}  // namespace services::cosmos_check
