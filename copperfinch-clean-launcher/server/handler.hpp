#pragma once
// A route's handler: a plain function of the exchange that returns its answer,
// or, where the answer waits on the network, a coroutine.
#include <functional>

#include "answer.hpp"

namespace server {

// light: answers at once from what it holds; heavy: touches the file system, the
// registry or much CPU, so the server runs it aside (see runAside) and the other
// connections go on meanwhile.
enum class Work { light, heavy };

struct Handler {
  std::function<Answer(const Exchange&)> plain;
  Work work = Work::light;
  std::function<boost::asio::awaitable<Answer>(Exchange&)> coroutine;  // when set, instead of `plain`
};

inline Handler plainHandler(std::function<Answer(const Exchange&)> answer, Work work = Work::light) {
  return Handler{std::move(answer), work, nullptr};
}

inline Handler coroutineHandler(std::function<boost::asio::awaitable<Answer>(Exchange&)> answer) {
  return Handler{nullptr, Work::light, std::move(answer)};
}

// What routing made of a request: the handler to run, or an answer of its own
// (a redirect or an error) when `handler` is null.
struct Routed {
  const Handler* handler = nullptr;
  Answer answer = {};
};
using Router = std::function<Routed(Exchange&)>;

}  // namespace server
