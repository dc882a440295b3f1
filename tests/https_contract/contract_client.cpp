// One exchange through the HTTPS client and the platform's transport, driven
// by contract_test.py: the same program is built natively (libcurl) and for
// Windows (WinHTTP, run under Wine).
//
//   https_contract_client OUT METHOD URL LIMIT_MS MODE [NAME=VALUE]... [--body TEXT]
//
// MODE says how the reply is taken:
//   read             the whole body
//   slow             the whole body, 1 ms between pieces
//   unread           the head only; the body is left unread
//   abandon-at:MS    abandoned MS ms after the request was handed over
//   abandon-head     abandoned as soon as the head has come
//   abandon-body:N   abandoned once N body bytes have come
// OUT receives a small JSON record (header values in hexadecimal, so every byte
// shows) and OUT.body the body bytes.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "https/client.hpp"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string out;
  https::Request request;
  std::chrono::milliseconds limit{0};
  std::string mode;
};

struct Result {
  bool replied = false;
  https::Reply reply;
  bool bodyFailed = false;
  bool bodyEnded = false;
  bool abandoned = false;
  std::string body;
  long long headMs = -1;
  long long endMs = -1;
};

bool parseOptions(int argc, char** argv, Options& options) {
  if (argc < 6) return false;
  options.out = argv[1];
  options.request.method = argv[2];
  options.request.url = argv[3];
  options.limit = std::chrono::milliseconds(std::atoll(argv[4]));
  options.mode = argv[5];
  for (int i = 6; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--body" && i + 1 < argc) {
      options.request.body = argv[++i];
    } else if (std::size_t equals = argument.find('='); equals != std::string::npos) {
      https::setHeader(options.request.headers, argument.substr(0, equals), argument.substr(equals + 1));
    } else {
      return false;
    }
  }
  return true;
}

long long millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::size_t modeNumber(const std::string& mode) {
  std::size_t colon = mode.find(':');
  return colon == std::string::npos ? 0 : std::strtoull(mode.c_str() + colon + 1, nullptr, 10);
}

asio::awaitable<void> readBody(https::Client& client, const Options& options, Result& result) {
  std::size_t abandonAfter = options.mode.starts_with("abandon-body:") ? modeNumber(options.mode) : 0;
  for (;;) {
    https::BodyPiece piece = co_await https::readBody(client);
    result.body += piece.bytes;
    if (piece.failed) {
      result.bodyFailed = true;
      co_return;
    }
    if (piece.bytes.empty()) {
      result.bodyEnded = true;
      co_return;
    }
    if (abandonAfter && result.body.size() >= abandonAfter) {
      result.abandoned = true;
      https::abandon(client);
      co_return;
    }
    if (options.mode == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

asio::awaitable<void> exchange(https::Client& client, const Options& options, Result& result, Clock::time_point start) {
  https::Request request = options.request;
  std::optional<https::Reply> reply = co_await https::send(client, std::move(request));
  result.headMs = millisecondsSince(start);
  if (reply) {
    result.replied = true;
    result.reply = std::move(*reply);
    if (options.mode == "abandon-head") {
      result.abandoned = true;
      https::abandon(client);
    } else if (options.mode != "unread") {
      co_await readBody(client, options, result);
    }
  }
  result.endMs = millisecondsSince(start);
}

void abandonLater(asio::io_context& context, https::Client& client, const Options& options, Result& result) {
  if (!options.mode.starts_with("abandon-at:")) return;
  auto timer = std::make_shared<asio::steady_timer>(context, std::chrono::milliseconds(modeNumber(options.mode)));
  timer->async_wait([timer, &client, &result](boost::system::error_code) {
    result.abandoned = true;
    https::abandon(client);
  });
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Names and protocol are tokens; everything that could need escaping is in hex.
std::string json(const Result& result) {
  std::string text = "{\"replied\": " + std::string(result.replied ? "true" : "false");
  text += ", \"status\": " + std::to_string(result.reply.status);
  text += ", \"protocol\": \"" + result.reply.protocol + "\"";
  text += ", \"headers\": [";
  for (std::size_t i = 0; i < result.reply.headers.size(); ++i) {
    const auto& [name, value] = result.reply.headers[i];
    text += (i ? ", [\"" : "[\"") + hex(name) + "\", \"" + hex(value) + "\"]";
  }
  text += "], \"body_failed\": " + std::string(result.bodyFailed ? "true" : "false");
  text += ", \"body_ended\": " + std::string(result.bodyEnded ? "true" : "false");
  text += ", \"abandoned\": " + std::string(result.abandoned ? "true" : "false");
  text += ", \"body_length\": " + std::to_string(result.body.size());
  text += ", \"head_ms\": " + std::to_string(result.headMs);
  text += ", \"end_ms\": " + std::to_string(result.endMs) + "}\n";
  return text;
}

void write(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fputs("usage: https_contract_client OUT METHOD URL LIMIT_MS MODE [NAME=VALUE]... [--body TEXT]\n", stderr);
    return 2;
  }
  asio::io_context context;
  auto work = asio::make_work_guard(context);  // transport callbacks come from other threads
  https::Client client = https::makeClient(context.get_executor(), options.limit);
  Result result;
  Clock::time_point start = Clock::now();
  asio::co_spawn(context, exchange(client, options, result, start), asio::detached);
  abandonLater(context, client, options, result);
  // Runs until the exchange has ended; an abandon timer still waiting is of no use then.
  while (result.endMs < 0 && context.run_one()) {
  }
  write(options.out + ".body", result.body);
  write(options.out, json(result));
  // The transports' threads and pools live as long as the process; leave them be.
  std::fflush(nullptr);
  std::_Exit(0);
}
