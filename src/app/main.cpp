// Placeholder until the game's start-up is wired in.
#include <cstdio>

int main() {
  std::fputs("tolvane: the game is not assembled yet\n", stderr);
  return 2;
}
