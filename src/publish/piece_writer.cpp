#include "publish/piece_writer.hpp"

#include "platform/platform.hpp"

namespace publish {

void pieceWriter::put(std::string_view piece, bool last) {
  if (!Escaper) return putAsIs(piece, last);
  putAsIs(Escaper->feed(piece, last), last);
}

void pieceWriter::putAsIs(std::string_view piece, bool last) {
  if (piece.size() >= kWriteChunk) {
    // A full piece goes out as it is, after what was gathered before it,
    // without another copy.
    flush();
    platform::writeOut(piece);
  } else {
    Pending.append(piece);
  }
  if (last) {
    // The line end rides on the last write, so a small report is one write.
    Pending += '\n';
    flush();
  } else if (Pending.size() >= kWriteChunk) {
    flush();
  }
}

void pieceWriter::flush() {
  if (Pending.empty()) return;
  platform::writeOut(Pending);
  Pending.clear();
}

}  // namespace publish
