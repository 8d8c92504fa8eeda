// The tools' command lines: one table per tool gives getopt_long its long
// options and --help its option list, so the two cannot drift apart, and
// every tool answers a wrong command line in the same words.
#pragma once

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "printapi.h"

// One option, or (name == nullptr) a section heading of the help text.
struct ToolOption {
  const char* name;   // long name without "--"
  const char* value;  // what --help calls its value ("N", "FILE"); nullptr: it takes none
  int id;             // what the parser hands the tool for it; a letter is also -letter
  const char* help;   // its --help text; '\n' starts a continuation line
};

// Help text column where the explanations start, the same in every tool.
constexpr int kToolHelpColumn = 24;

// One help line: "  LEFT" padded to the column, then the text; a text with
// '\n' goes on under the column.
inline void ToolHelpLine(FILE* out, const std::string& left, const char* help) {
  std::string line = "  " + left;
  if (line.size() + 1 > size_t(kToolHelpColumn)) {
    std::fprintf(out, "%s\n", line.c_str());
    line.clear();
  }
  line.resize(kToolHelpColumn, ' ');
  for (const char* p = help; *p != '\0'; ++p) {
    if (*p == '\n') {
      std::fprintf(out, "%s\n", line.c_str());
      line.assign(kToolHelpColumn, ' ');
    } else {
      line += *p;
    }
  }
  std::fprintf(out, "%s\n", line.c_str());
}

template <size_t N>
void ToolPrintOptions(FILE* out, const ToolOption (&table)[N]) {
  for (const ToolOption& o : table) {
    if (o.name == nullptr) {
      std::fprintf(out, "%s\n", o.help);
      continue;
    }
    std::string left = std::string("--") + o.name;
    if (o.value != nullptr) left += std::string(" ") + o.value;
    ToolHelpLine(out, left, o.help);
  }
}

// "kvprint (KVPrintAPI) 1.0.0": the tool and the library version it was built with.
inline void ToolPrintVersion(const char* tool) {
  std::printf("%s (KVPrintAPI) %s\n", tool, KVPRINT_VERSION_STRING);
}

// What a tool's option handler returns to go on with the next option.
constexpr int kToolGoOn = -1;

// Parses argv with getopt_long against the table. take(id, value) handles
// one option and returns kToolGoOn or the status to exit with (0 after
// --help). With words true, parsing stops at the first word that is no
// option (a sub-command) and *firstWord is its index; with words false a
// word is a usage error. -> kToolGoOn when every option was taken, else the
// exit status (usage errors: the message is on stderr and the status is 2).
template <size_t N, typename Take>
int ToolParseOptions(const char* tool, int argc, char** argv, const ToolOption (&table)[N],
                     bool words, Take take, int* firstWord = nullptr) {
  constexpr int kUsageStatus = 2;
  std::vector<option> longs;
  std::string shorts = words ? "+:" : ":";
  for (const ToolOption& o : table) {
    if (o.name == nullptr) continue;
    longs.push_back({o.name, o.value != nullptr ? required_argument : no_argument, nullptr, o.id});
    if (o.id > 0 && o.id < 128) {
      shorts += char(o.id);
      if (o.value != nullptr) shorts += ':';
    }
  }
  longs.push_back({nullptr, 0, nullptr, 0});
  auto nameOf = [&](int id) -> const char* {
    for (const ToolOption& o : table)
      if (o.name != nullptr && o.id == id) return o.name;
    return nullptr;
  };
  auto usage = [&](const std::string& what) {
    std::fprintf(stderr, "%s: %s (see %s --help)\n", tool, what.c_str(), tool);
    return kUsageStatus;
  };
  opterr = 0;
  optind = 1;
  for (;;) {
    const int c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
    if (c == -1) break;
    if (c == ':') {  // getopt_long has stepped past the option's word
      const char* name = nameOf(optopt);
      return usage((name != nullptr ? std::string("--") + name : std::string("-") + char(optopt)) +
                   " needs a value");
    }
    if (c == '?') {
      if (const char* name = optopt != 0 ? nameOf(optopt) : nullptr)
        return usage(std::string("--") + name + " takes no value");  // --flag=value
      if (optopt != 0) return usage(std::string("unknown option -") + char(optopt));
      // An unknown long option: getopt_long has stepped past its word.
      std::string given = argv[optind - 1] + 2;
      given = given.substr(0, given.find('='));
      std::string matches;
      int count = 0;
      for (const ToolOption& o : table)
        if (o.name != nullptr && std::strncmp(o.name, given.c_str(), given.size()) == 0)
          matches += std::string(count++ == 0 ? "" : ", ") + "--" + o.name;
      if (count > 1 && !given.empty())
        return usage("ambiguous option --" + given + " (" + matches + ")");
      return usage("unknown option --" + given);
    }
    const int status = take(c, optarg);
    if (status != kToolGoOn) return status;
  }
  if (words) {
    if (firstWord != nullptr) *firstWord = optind;
  } else if (optind < argc) {
    return usage(std::string("unexpected argument '") + argv[optind] + "'");
  }
  return kToolGoOn;
}
