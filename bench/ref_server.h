// The yardstick of bench/http_load: a one-thread epoll server on 127.0.0.1 that answers every
// request with fixed bytes chosen by its path, and nothing else (no parsing beyond the request
// line, no guards, no body reading).
#pragma once

#include <map>
#include <string>

namespace vantorel::bench {

// Replies by request path: the whole bytes of one answer, head included.
using FixedReplies = std::map<std::string, std::string>;

// Listens on a free port of 127.0.0.1 and returns its descriptor and port.
int RefListen(int& port);
// Serves on the listener until the process ends (run it in a process of its own).
[[noreturn]] void RefServe(int listener, const FixedReplies& replies);

}  // namespace vantorel::bench
