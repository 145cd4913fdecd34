// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/score_file_hint.h"


#include "game/game_texts.h"
#include "wave/wave_messages.h"

namespace tolvane {

namespace {

// Bytes a terminal could take as a control: C0, DEL, and C1 as UTF-8 encodes it.
std::string printable(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The bytes C2 9B are one such character and become a single '?'.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) {
      out += '?';
      if (c1) ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string shellWord(const std::string& text) {
  constexpr char plain[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%";
  // Empty text goes on to be quoted as '', since a bare empty word would vanish from the command.
  if (!text.empty() && text.find_first_not_of(plain) == std::string::npos) return text;
  std::string quoted = "'";
  // Single quotes allow no escape inside, so it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string withSlash(const std::string& directory) {
  return !directory.empty() && directory.back() == '/' ? directory : directory + "/";
}

}  // namespace

std::string missingScoreFileHint(const std::string& directory, const std::string& shareDir) {
  const std::string name = text::scoreFileName;
  // Both starter files: a directory with a score file but no wave ends every game with "Bad
  // Wave File Format". -n keeps a closing sound of the player's own.
  return "tolvane: there is no " + name + " in " + printable(directory) + "; start one with: cp -n " +
         printable(shellWord(withSlash(shareDir) + name)) + " " +
         printable(shellWord(withSlash(shareDir) + wave_text::waveFileName)) + " " +
         printable(shellWord(withSlash(directory))) +
         " (or play where the menu's games keep their scores: tolvane -C ~/.local/share/tolvane;"
         " see man 6 tolvane)";
}

}  // namespace tolvane
