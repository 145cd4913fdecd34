// SPDX-License-Identifier: GPL-2.0-or-later
// What a frame of play touches: reads valgrind lackey's trace (--trace-mem=yes) of the
// game on standard input, splits it into frames at each execution of the marker
// instruction, and prints the median distinct 64-byte lines and 4 KB pages of code and data
// a frame touches. After each rest a frame runs from cold caches and TLBs, so these, more
// than its instructions, are what it costs.
//
//   frame_footprint MARKER BASE SYMBOLS [--sections FILE] [--places MAPS]
//
// MARKER is the marker's address in the trace (hex), BASE where the program is loaded
// (hex), SYMBOLS the output of `nm --defined-only -S` for the program. Frames 100 to 500
// are counted (play, after the start). With --sections, FILE gets the code sections of
// the program's functions that at least a quarter of those frames run, most often first:
// the order the optimised build links them in (see footprint.sh). With --places, MAPS is
// the traced process's /proc/PID/maps (read once the trace has ended), and the lines a
// frame touches are also told by place: the program's functions and objects by name, the
// rest by mapping (a library, the stack, anonymous memory such as the heap).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr long firstFrame = 100, endFrame = 500;

struct Symbol {
  std::uint64_t start = 0, size = 0;
  std::string name;
};

// The program's functions (code) or its objects (data) of `nm --defined-only -S`.
std::vector<Symbol> readSymbols(const char* path, bool code) {
  static const std::string codeTypes = "tTwW", dataTypes = "dDbBrRvVV";
  std::vector<Symbol> symbols;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string address, size, type, name;
    if (!(fields >> address >> size >> type >> name) || type.size() != 1) continue;
    if ((code ? codeTypes : dataTypes).find(type[0]) == std::string::npos) continue;
    symbols.push_back({std::stoull(address, nullptr, 16), std::stoull(size, nullptr, 16), name});
  }
  std::sort(symbols.begin(), symbols.end(), [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
  return symbols;
}

const Symbol* symbolAt(const std::vector<Symbol>& symbols, std::uint64_t offset) {
  auto it = std::upper_bound(symbols.begin(), symbols.end(), offset,
                             [](std::uint64_t o, const Symbol& s) { return o < s.start; });
  if (it == symbols.begin()) return nullptr;
  --it;
  return offset < it->start + it->size ? &*it : nullptr;
}

// The mappings of /proc/PID/maps, as symbols: where each lies and what it is.
std::vector<Symbol> readMaps(const char* path) {
  std::vector<Symbol> maps;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, name;
    if (!(fields >> range >> perms >> offset >> device >> inode)) continue;
    fields >> name;
    const std::size_t dash = range.find('-');
    if (dash == std::string::npos) continue;
    const std::uint64_t from = std::stoull(range.substr(0, dash), nullptr, 16);
    const std::uint64_t to = std::stoull(range.substr(dash + 1), nullptr, 16);
    if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    if (name.empty() || name[0] == '[') {  // the heap, the stack, anonymous memory: where
      char at[32];
      std::snprintf(at, sizeof at, " at %llx", static_cast<unsigned long long>(from));
      name = (name.empty() ? "anonymous" : name) + at;
    }
    maps.push_back({from, to - from, name});
  }
  std::sort(maps.begin(), maps.end(), [](const Symbol& a, const Symbol& b) { return a.start < b.start; });
  return maps;
}

double median(std::vector<long> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: frame_footprint MARKER BASE SYMBOLS [--sections FILE]\n");
    return 2;
  }
  const std::uint64_t marker = std::strtoull(argv[1], nullptr, 16);
  const std::uint64_t base = std::strtoull(argv[2], nullptr, 16);
  const std::vector<Symbol> symbols = readSymbols(argv[3], true), objects = readSymbols(argv[3], false);
  const char *sectionsPath = nullptr, *mapsPath = nullptr;
  for (int i = 4; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--sections") sectionsPath = argv[i + 1];
    if (std::string(argv[i]) == "--places") mapsPath = argv[i + 1];
  }
  const std::uint64_t programEnd = symbols.empty() ? base : base + symbols.back().start + symbols.back().size;

  std::unordered_set<std::uint64_t> codeLines, dataLines, codePages, dataPages;
  std::unordered_map<std::uint64_t, long> framesPerProgramLine;
  // Every line a counted frame touched, as often as frames touched it (told by place at the end).
  std::unordered_map<std::uint64_t, long> framesPerCodeLine, framesPerDataLine;
  std::vector<long> instructions, codeLineCounts, dataLineCounts, codePageCounts, dataPageCounts;
  long frame = -1, frameInstructions = 0;
  auto endOfFrame = [&] {
    if (frame >= firstFrame && frame < endFrame) {
      instructions.push_back(frameInstructions);
      codeLineCounts.push_back(static_cast<long>(codeLines.size()));
      dataLineCounts.push_back(static_cast<long>(dataLines.size()));
      codePageCounts.push_back(static_cast<long>(codePages.size()));
      dataPageCounts.push_back(static_cast<long>(dataPages.size()));
      for (std::uint64_t line : codeLines)
        if (line << 6 >= base && line << 6 < programEnd) ++framesPerProgramLine[line];
      if (mapsPath) {
        for (std::uint64_t line : codeLines) ++framesPerCodeLine[line];
        for (std::uint64_t line : dataLines) ++framesPerDataLine[line];
      }
    }
    codeLines.clear(), dataLines.clear(), codePages.clear(), dataPages.clear();
    frameInstructions = 0;
    ++frame;
  };

  char text[256];
  while (std::fgets(text, sizeof text, stdin)) {
    const char* p = text;
    while (*p == ' ') ++p;
    const char kind = *p++;
    if (kind != 'I' && kind != 'L' && kind != 'S' && kind != 'M') continue;
    while (*p == ' ') ++p;
    char* end = nullptr;
    const std::uint64_t address = std::strtoull(p, &end, 16);
    if (*end != ',') continue;
    const std::uint64_t size = std::strtoull(end + 1, nullptr, 10);
    const std::uint64_t last = address + (size ? size - 1 : 0);
    if (kind == 'I') {
      if (address == marker) endOfFrame();
      ++frameInstructions;
      for (std::uint64_t line = address >> 6; line <= last >> 6; ++line) codeLines.insert(line);
      codePages.insert(address >> 12);
    } else {
      for (std::uint64_t line = address >> 6; line <= last >> 6; ++line) dataLines.insert(line);
      dataPages.insert(address >> 12);
    }
  }
  endOfFrame();

  std::printf("%-44s %10s\n", "a frame of play (median)", "");
  std::printf("%-44s %10zu\n", "frames counted", instructions.size());
  std::printf("%-44s %10.0f\n", "instructions", median(instructions));
  std::printf("%-44s %10.0f\n", "code lines (64 bytes)", median(codeLineCounts));
  std::printf("%-44s %10.0f\n", "data lines (64 bytes)", median(dataLineCounts));
  std::printf("%-44s %10.0f\n", "code pages (4 KB)", median(codePageCounts));
  std::printf("%-44s %10.0f\n", "data pages (4 KB)", median(dataPageCounts));

  if (mapsPath && !instructions.empty()) {
    const std::vector<Symbol> maps = readMaps(mapsPath);
    const double frames = static_cast<double>(instructions.size());
    // Lines a frame touches on average, by place, the most first.
    auto byPlace = [&](const char* title, const std::unordered_map<std::uint64_t, long>& lines,
                       const std::vector<Symbol>& named) {
      std::map<std::string, long> total;
      for (const auto& [line, count] : lines) {
        const std::uint64_t address = line << 6;
        const Symbol* s = address >= base ? symbolAt(named, address - base) : nullptr;
        const Symbol* m = s ? nullptr : symbolAt(maps, address);
        char where[64];
        std::snprintf(where, sizeof where, "(unmapped, %llx...)", static_cast<unsigned long long>(address >> 24));
        total[s ? s->name : m ? "(" + m->name + ")" : where] += count;
      }
      std::vector<std::pair<long, std::string>> order;
      for (const auto& [name, count] : total) order.push_back({-count, name});
      std::sort(order.begin(), order.end());
      std::printf("\n%s, lines a frame (mean)\n", title);
      for (std::size_t i = 0; i < order.size() && i < 30; ++i)
        std::printf("  %8.1f  %s\n", static_cast<double>(-order[i].first) / frames, order[i].second.substr(0, 100).c_str());
    };
    byPlace("code", framesPerCodeLine, symbols);
    byPlace("data", framesPerDataLine, objects);
  }

  if (sectionsPath) {
    const long enough = static_cast<long>(instructions.size() / 4);
    std::map<std::string, long> frames;  // a function: the most frames any of its lines ran in
    for (const auto& [line, count] : framesPerProgramLine) {
      if (count < enough) continue;
      if (const Symbol* s = symbolAt(symbols, (line << 6) - base)) frames[s->name] = std::max(frames[s->name], count);
    }
    std::vector<std::pair<long, std::string>> order;
    for (const auto& [name, count] : frames) order.push_back({-count, name});
    std::sort(order.begin(), order.end());
    std::ofstream out(sectionsPath);
    for (const auto& entry : order) out << ".text." << entry.second << "\n";
    std::printf("%-44s %10zu\n", "functions run by a quarter of the frames", order.size());
  }
  return instructions.empty() ? 1 : 0;
}
