#include <string>

#include "json/bytes.hpp"
#include "json/json.hpp"

namespace json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendControl(std::string& out, unsigned char c) {
  switch (c) {
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  out += "\\u00";
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0xF];
}

bool isLineSeparator(std::string_view value, std::size_t pos) {
  return static_cast<unsigned char>(value[pos]) == 0xE2 && static_cast<unsigned char>(value[pos + 1]) == 0x80 &&
         (static_cast<unsigned char>(value[pos + 2]) & 0xFE) == 0xA8;
}

// Copies the run of non-ASCII characters at `pos` as they are, stopping at
// U+2028, U+2029 and invalid bytes, which are escaped one at a time.
std::size_t appendHigh(std::string& out, std::string_view value, std::size_t pos) {
  const std::size_t start = pos;
  while (pos < value.size() && static_cast<unsigned char>(value[pos]) >= 0x80) {
    const std::size_t n = bytes::validSequenceLength(value, pos);
    if (n == 0 || (n == 3 && isLineSeparator(value, pos))) break;
    pos += n;
  }
  if (pos != start) {
    out.append(value.substr(start, pos - start));
    return pos;
  }
  if (bytes::validSequenceLength(value, pos) == 0) {
    out += "\\ufffd";
    return pos + 1;
  }
  out += static_cast<unsigned char>(value[pos + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
  return pos + 3;
}

std::size_t appendSpecial(std::string& out, std::string_view value, std::size_t pos) {
  const auto c = static_cast<unsigned char>(value[pos]);
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '<': out += "\\u003c"; break;
    case '>': out += "\\u003e"; break;
    case '&': out += "\\u0026"; break;
    default:
      if (c >= 0x80) return appendHigh(out, value, pos);
      appendControl(out, c);
  }
  return pos + 1;
}

void appendList(std::string& out, const std::optional<std::vector<std::string>>& list) {
  if (!list) {
    out += "null";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i != 0) out += ',';
    appendString(out, (*list)[i]);
  }
  out += ']';
}

// Builds the indented form piece by piece, handing a piece on whenever the
// buffer passes `Chunk` bytes, so that a large record is never held twice.
class indentWriter {
 public:
  indentWriter(const sink& emit, std::size_t chunk) : Emit(emit), Chunk(chunk) {}

  void write(std::span<const outField> fields) {
    if (fields.empty()) {
      Buffer += "{}";
    } else {
      Buffer += '{';
      for (std::size_t i = 0; i < fields.size(); ++i) {
        Buffer += i == 0 ? "\n  " : ",\n  ";
        appendString(Buffer, fields[i].Name);
        Buffer += ": ";
        if (fields[i].Text != nullptr) {
          appendString(Buffer, *fields[i].Text);
        } else {
          writeList(*fields[i].List);
        }
      }
      Buffer += "\n}";
    }
    Emit(Buffer);
    Buffer.clear();
  }

 private:
  void writeList(const std::optional<std::vector<std::string>>& list) {
    if (!list || list->empty()) {
      Buffer += list ? "[]" : "null";
      return;
    }
    Buffer += '[';
    for (std::size_t i = 0; i < list->size(); ++i) {
      Buffer += i == 0 ? "\n    " : ",\n    ";
      appendString(Buffer, (*list)[i]);
      if (Buffer.size() >= Chunk) {
        Emit(Buffer);
        Buffer.clear();
      }
    }
    Buffer += "\n  ]";
  }

  const sink& Emit;
  std::size_t Chunk;
  std::string Buffer;
};

}  // namespace

void appendString(std::string& out, std::string_view value) {
  out.reserve(out.size() + value.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < value.size()) {
    const std::size_t stop = bytes::findWriterSpecial(value, pos);
    out.append(value.substr(pos, stop - pos));
    if (stop == value.size()) break;
    pos = appendSpecial(out, value, stop);
  }
  out += '"';
}

std::string compact(std::span<const outField> fields) {
  std::string out = "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out += ',';
    appendString(out, fields[i].Name);
    out += ':';
    if (fields[i].Text != nullptr) {
      appendString(out, *fields[i].Text);
    } else {
      appendList(out, *fields[i].List);
    }
  }
  out += '}';
  return out;
}

void writeIndented(std::span<const outField> fields, const sink& emit, std::size_t chunk) {
  indentWriter writer(emit, chunk);
  writer.write(fields);
}

std::string indented(std::span<const outField> fields) {
  std::string out;
  writeIndented(fields, [&out](std::string_view piece) { out.append(piece); }, std::string::npos);
  return out;
}

}  // namespace json
