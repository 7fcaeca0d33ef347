// The OKX REST answers after the fast JSON reader: the book answer and the instrument answer
// that gives a swap's contract value (one input goes to both readers).
#include "core/json_read.h"
#include "exchanges/okx_books.h"

#include "fuzz_support.h"

#include <boost/json.hpp>

using namespace vorlan;
namespace okx = vorlan::exchanges::okx;
namespace json = boost::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = core::parse_json(fuzz::as_text(data, size));
  if (!doc) return 0;
  const auto* o = doc->if_object();
  const auto* d = o ? o->if_contains("data") : nullptr;
  const bool has_data = d && d->is_array() && !d->get_array().empty();

  auto book = okx::read_book_answer(*doc);
  fuzz::check(book.has_value() == has_data);
  if (!book) fuzz::check(book.error() == "empty book data");

  auto value = okx::contract_value_from_answer(*doc);
  const auto* code = o ? o->if_contains("code") : nullptr;
  const bool code_ok = code && code->is_string() && code->get_string() == "0";
  if (value) {
    fuzz::check(code_ok && *value > 0);
  } else {
    const auto& e = value.error();
    fuzz::check(code_ok ? (e == "no ctVal" || e == "bad ctVal") : e.starts_with("OKX "));
  }
  return 0;
}
