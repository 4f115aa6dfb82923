#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "text/controls.hpp"

namespace publish {

// Reports with a large JSON text go to standard output in pieces of about
// this size: few large writes, and the text is never held whole.
inline constexpr std::size_t kWriteChunk = 1 << 20;

// Writes a report to standard output: its head, then the pieces of a JSON
// text as a json::sink hands them on, then one line end after the last
// piece. Small pieces are gathered into writes of about kWriteChunk bytes.
class pieceWriter {
 public:
  // With `escapeControls`, the pieces' control characters (but for their
  // line feeds) are shown escaped, for a terminal.
  pieceWriter(std::string head, bool escapeControls)
      : Pending(std::move(head)),
        Escaper(escapeControls ? std::optional<text::controlEscaper>(std::in_place) : std::nullopt) {}

  // Takes one piece; with `last`, writes what is left and the line end.
  void put(std::string_view piece, bool last);

  // A sink that hands its pieces to put; it must not outlive this writer.
  json::sink sink() {
    return [this](std::string_view piece, bool last) { put(piece, last); };
  }

 private:
  void putAsIs(std::string_view piece, bool last);
  void flush();

  std::string Pending;
  std::optional<text::controlEscaper> Escaper;
};

}  // namespace publish
