#pragma once
// A route's handler: a plain function of the exchange that returns its answer,
// or, where the answer waits on the network, a coroutine. Where a plain handler
// runs is said here, once, where its route is registered.
#include <functional>
#include <optional>

#include "answer.hpp"

namespace server {

enum class Runs {
  serving,  // on the serving thread: answers from what it holds, at once
  pool,     // on the work pool (work_pool.hpp): may wait on a drive or take much processor time
};

struct Handler {
  std::function<Answer(const Exchange&)> plain;
  Runs runs = Runs::serving;
  // For a pool handler, tried first on the serving thread: answers only when it
  // could do without waiting (a file at hand), nothing otherwise.
  std::function<std::optional<Answer>(const Exchange&)> atHand;
  std::function<boost::asio::awaitable<Answer>(Exchange&)> coroutine;  // when set, instead of `plain`
};

inline Handler servingHandler(std::function<Answer(const Exchange&)> answer) {
  return Handler{std::move(answer), Runs::serving, nullptr, nullptr};
}

inline Handler poolHandler(std::function<Answer(const Exchange&)> answer,
                           std::function<std::optional<Answer>(const Exchange&)> atHand = nullptr) {
  return Handler{std::move(answer), Runs::pool, std::move(atHand), nullptr};
}

// A coroutine runs on the serving thread; work of its own that may wait or take
// long it hands to the pool with runOnPool (exchange.hpp).
inline Handler coroutineHandler(std::function<boost::asio::awaitable<Answer>(Exchange&)> answer) {
  return Handler{nullptr, Runs::serving, nullptr, std::move(answer)};
}

// What routing made of a request: the handler to run, or an answer of its own
// (a redirect or an error) when `handler` is null.
struct Routed {
  const Handler* handler = nullptr;
  Answer answer = {};
};
using Router = std::function<Routed(Exchange&)>;

}  // namespace server
