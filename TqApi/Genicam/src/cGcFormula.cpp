// cGcFormula: a recursive-descent evaluator. Values are long double, whose
// 64-bit mantissa holds every 64-bit integer a register can carry; the bit
// operators work on the integer part.
#include "TqApi/Genicam/inc/cGcFormula.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// A description could nest parentheses without end; the stack cannot.
constexpr int maxNesting = 64;

class Parser {
 public:
  Parser(const std::string& text, const cGcFormula::Lookup& lookup) : text(text), lookup(lookup) {}

  StatusCode Run(long double& result) {
    StatusCode r = Or(result, 0);
    if (r != StatusOk) return r;
    Skip();
    return at == text.size() ? StatusOk : StatusArgument;
  }

 private:
  void Skip() {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  }
  bool Take(const char* op) {
    Skip();
    size_t n = 0;
    while (op[n] != '\0') ++n;
    if (text.compare(at, n, op) != 0) return false;
    // "<" must not eat the first half of "<<", nor "|" of "||".
    if (n == 1 && at + 1 < text.size() && text[at + 1] == op[0] && (op[0] == '<' || op[0] == '>'))
      return false;
    at += n;
    return true;
  }
  // The 64 bits the bit operators work on: the integer part of `v`, two's
  // complement when negative. Only values from -2^63 up to below 2^64 have
  // such a pattern (a 64-bit mask is written as a large positive number);
  // converting NaN, an infinity or anything larger to an integer has no
  // defined result, so such operands make no formula.
  static bool Bits(long double v, uint64_t& bits) {
    constexpr long double twoPow63 = 9223372036854775808.0L;
    const long double t = std::truncl(v);
    if (t >= -twoPow63 && t < 0) {
      bits = static_cast<uint64_t>(static_cast<int64_t>(t));
      return true;
    }
    if (t >= 0 && t < 2 * twoPow63) {
      bits = static_cast<uint64_t>(t);
      return true;
    }
    return false;
  }
  // Results of the bit operators read as signed 64-bit integers.
  static long double Signed(uint64_t bits) {
    return static_cast<long double>(static_cast<int64_t>(bits));
  }

  StatusCode Or(long double& v, int depth) {
    StatusCode r = And(v, depth);
    while (r == StatusOk && Take("|")) {
      long double w = 0;
      uint64_t a = 0, b = 0;
      if ((r = And(w, depth)) != StatusOk) break;
      if (!Bits(v, a) || !Bits(w, b)) return StatusArgument;
      v = Signed(a | b);
    }
    return r;
  }
  StatusCode And(long double& v, int depth) {
    StatusCode r = Shift(v, depth);
    while (r == StatusOk && Take("&")) {
      long double w = 0;
      uint64_t a = 0, b = 0;
      if ((r = Shift(w, depth)) != StatusOk) break;
      if (!Bits(v, a) || !Bits(w, b)) return StatusArgument;
      v = Signed(a & b);
    }
    return r;
  }
  StatusCode Shift(long double& v, int depth) {
    StatusCode r = Sum(v, depth);
    for (;;) {
      if (r != StatusOk) return r;
      const bool left = Take("<<");
      if (!left && !Take(">>")) return StatusOk;
      long double w = 0;
      if ((r = Sum(w, depth)) != StatusOk) return r;
      uint64_t n = 0, u = 0;
      if (!Bits(w, n) || n > 63 || !Bits(v, u)) return StatusArgument;
      v = Signed(left ? u << n : u >> n);
    }
  }
  StatusCode Sum(long double& v, int depth) {
    StatusCode r = Product(v, depth);
    for (;;) {
      if (r != StatusOk) return r;
      const bool plus = Take("+");
      if (!plus && !Take("-")) return StatusOk;
      long double w = 0;
      if ((r = Product(w, depth)) == StatusOk) v = plus ? v + w : v - w;
    }
  }
  StatusCode Product(long double& v, int depth) {
    StatusCode r = Unary(v, depth);
    for (;;) {
      if (r != StatusOk) return r;
      char op = 0;
      if (Take("*"))
        op = '*';
      else if (Take("/"))
        op = '/';
      else if (Take("%"))
        op = '%';
      else
        return StatusOk;
      long double w = 0;
      if ((r = Unary(w, depth)) != StatusOk) return r;
      if (op == '*') {
        v *= w;
      } else if (w == 0) {
        return StatusRejected;
      } else if (op == '/') {
        v /= w;
      } else {
        v = std::fmod(v, w);
      }
    }
  }
  StatusCode Unary(long double& v, int depth) {
    if (depth > maxNesting) return StatusArgument;
    if (Take("-")) {
      StatusCode r = Unary(v, depth + 1);
      v = -v;
      return r;
    }
    if (Take("(")) {
      StatusCode r = Or(v, depth + 1);
      if (r != StatusOk) return r;
      return Take(")") ? StatusOk : StatusArgument;
    }
    return Atom(v);
  }
  StatusCode Atom(long double& v) {
    Skip();
    if (at >= text.size()) return StatusArgument;
    const char c = text[at];
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      const char* begin = text.c_str() + at;
      char* end = nullptr;
      if (c == '0' && at + 1 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X'))
        v = static_cast<long double>(std::strtoull(begin, &end, 16));
      else
        v = std::strtold(begin, &end);
      if (end == begin) return StatusArgument;
      at += static_cast<size_t>(end - begin);
      return StatusOk;
    }
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      const size_t begin = at;
      while (at < text.size() &&
             (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '_'))
        ++at;
      if (!lookup) return StatusArgument;
      return lookup(text.substr(begin, at - begin), v);
    }
    return StatusArgument;
  }

  const std::string& text;
  const cGcFormula::Lookup& lookup;
  size_t at = 0;
};

}  // namespace

StatusCode cGcFormula::Evaluate(const std::string& text, const Lookup& lookup,
                                long double& result) {
  Parser parser(text, lookup);
  long double v = 0;
  const StatusCode r = parser.Run(v);
  if (r == StatusOk) result = v;
  return r;
}
