#pragma once
// JSON requests over the process's one shared REST client (depth snapshots, contract sizes,
// big trades, order-flow histories): a GET or POST whose reply is judged by one set of rules.
#include "net/http_client.h"

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace vorlan::net {

inline constexpr std::string_view kDepthUserAgent = "vorlan-terminal/0.2";
inline constexpr std::chrono::milliseconds kDepthRequestTimeout{10000};

// Built on first use, kept for the life of the process; every caller shares its connections.
std::expected<net::HttpClient*, std::string> depth_http_client();

// The reply rules: a request that could not be completed gives "timed out" for the client's
// time-out, else the client's text; a JSON object is the value whatever the status; another
// JSON value only with a 2xx status, else "HTTP {status}"; a body that is no JSON gives the
// decoding error with a 2xx status, else "HTTP {status}".
std::expected<boost::json::value, std::string> read_json_response(
    std::expected<net::HttpResponse, std::string> reply);

// GET with "accept: application/json".
boost::asio::awaitable<std::expected<boost::json::value, std::string>> get_json(std::string url);
// POST of the body written as compact JSON, content type "application/json", no accept header.
boost::asio::awaitable<std::expected<boost::json::value, std::string>> post_json(std::string url,
                                                                                 boost::json::value body);

// The same through a client of the caller's (tests, a module with its own time-out).
boost::asio::awaitable<std::expected<boost::json::value, std::string>> get_json(net::HttpClient& client,
                                                                                std::string url);
boost::asio::awaitable<std::expected<boost::json::value, std::string>> post_json(net::HttpClient& client,
                                                                                 std::string url,
                                                                                 boost::json::value body);

}  // namespace vorlan::net
