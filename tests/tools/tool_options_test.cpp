// The three tools' command lines: --opt value and --opt=value alike, the
// same words for an unknown option, a missing value and a stray word,
// --version, and a --help that lists every option the parser takes. Also
// where an installed kvprint finds its library.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process_kit.h"
#include "support/regex.h"
#include "support/scratch_kit.h"
#include "printapi.h"

namespace {

namespace fs = std::filesystem;

// Runs the built tools as child processes and checks their exit status and what they write to
// stdout and stderr. RunTool gives each run a scratch directory for its logs and captured output
// and returns the result as an Outcome; Tool finds a built tool's path first. The parser is thus
// tested only through the programs. Status 2 stands for a wrong command line, 1 for a job the
// library refuses and 3 for a library that cannot be loaded. The kvprint jobs ask for a resolution
// the library refuses, so they end without a board.
struct Outcome {
  int status;
  std::string out, err;
};

// The program name is not part of args; it is put in front as argv[0]. The returned Outcome is
// built before dir is destroyed, so the captured files are read while the scratch directory is
// still held.
Outcome RunTool(const std::string& exe, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}) {
  KvScratchDir dir("kvtool-options");
  std::vector<std::string> argv = {exe};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment = {"KVPRINT_PRNLOG_DIR=" + (dir / "Prnlog"),
                                          "KVPRINT_LOCALE=1033"};
  environment.insert(environment.end(), env.begin(), env.end());
  const int status = proc::Run(argv, environment, dir / "out", dir / "err", 30000);
  return {status, proc::ReadFile(dir / "out"), proc::ReadFile(dir / "err")};
}

Outcome Tool(const std::string& tool, const std::vector<std::string>& args) {
  return RunTool(proc::ToolPath(tool), args);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every long option of each tool, as its users know them ('=' after those
// that take a value).
struct ToolOptions {
  const char* tool;
  std::vector<std::string> options;
};
// Written out by hand and not taken from the tools' own tables, so an option renamed or removed
// there fails the help test. A new option has to be added here too before it is checked.
const ToolOptions kAllOptions[] = {
    {"kvprint",
     {"xdpi=", "ydpi=", "colors=", "bits=", "vsd=", "reserved=", "width=", "height=", "png=",
      "reference=", "dot-size=", "pause-at=", "pause-ms=", "abort-at=", "lib=", "board-log=",
      "no-progress", "help", "version"}},
    {"kvboard",
     {"port=", "log=", "swaths=", "exit-on-end", "settings=", "layout=", "fw-version=", "dir=",
      "speed=", "soften=", "chanmap=", "step=", "vert=", "hori1=", "hori2=", "drop-cmd=",
      "drop-swath=", "fail-cmd=", "fail-swath=", "never-answer=", "cancel-at=",
      "width-exceeded-at=", "seq-error-at=", "panel-cancel-at=", "close-after=",
      "close-unanswered=", "refuse=", "stall-swath=", "preview=", "reference=", "preview-xdpi=",
      "help", "version"}},
    {"kvctl", {"help", "version"}},
};

// Asks each tool for its help once, then starts the tool again for each option, to show that the
// help text and the parser know the same name.
TEST(ToolOptions, HelpListsEveryOptionAndTheParserTakesEach) {
  for (const ToolOptions& t : kAllOptions) {
    SCOPED_TRACE(t.tool);
    const Outcome help = Tool(t.tool, {"--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    // rfind with position 0 can match only at the start, so this asks that the help begins with
    // the usage line.
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + t.tool + " [options]", 0), 0u) << help.out;
    EXPECT_TRUE(Has(help.out, "\nexit status: 0 ")) << help.out;
    for (const std::string& o : t.options) {
      // "png=" gives valued true and the name "png"; "help" is left as it is.
      const bool valued = o.back() == '=';
      const std::string name = valued ? o.substr(0, o.size() - 1) : o;
      SCOPED_TRACE(name);
      // The line break before and the space after pin the whole name: "--preview" is not found
      // merely because "--preview-xdpi" is listed.
      EXPECT_TRUE(Has(help.out, "\n  --" + name + " ")) << help.out;
      // Taken by the parser: the option goes through, and the unknown one
      // after it stops the tool before it does anything.
      const Outcome r = Tool(t.tool, {"--" + (valued ? o + "1" : o), "--zzz-end"});
      EXPECT_FALSE(Has(r.err, "unknown option --" + name)) << r.err;
      // These two may end the run before --zzz-end is read, so no status is asked of them.
      if (name != "help" && name != "version") {
        EXPECT_EQ(r.status, 2) << r.err;
        // The value 1 need not suit each option. A refusal of the value stops the tool sooner, but
        // it proves just as well that the name was recognised.
        EXPECT_TRUE(Has(r.err, "unknown option --zzz-end") || Has(r.err, "bad value for --" + name))
            << r.err;
      }
    }
  }
}

// The word in "--xdpi 360 stray --ydpi 720" is reported although options follow it. "--pause" is
// the start of two names, so it is refused with both listed; getopt_long would accept a start that
// fits only one.
TEST(ToolOptions, WrongCommandLinesSayWhatIsWrong) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    // Looked for anywhere in stderr, so a case may leave out the tool's name or the closing hint.
    const char* says;
  } cases[] = {
      {"kvprint", {"--bogus"}, "kvprint: unknown option --bogus (see kvprint --help)"},
      {"kvprint", {"--bogus", "5"}, "kvprint: unknown option --bogus (see kvprint --help)"},
      {"kvprint", {"--bogus=5"}, "kvprint: unknown option --bogus (see kvprint --help)"},
      {"kvprint", {"--xdpi", "360", "--colors"}, "kvprint: --colors needs a value"},
      {"kvprint", {"stray"}, "kvprint: unexpected argument 'stray'"},
      {"kvprint", {"--xdpi", "360", "stray", "--ydpi", "720"}, "unexpected argument 'stray'"},
      {"kvprint", {"--no-progress=1"}, "--no-progress takes no value"},
      {"kvprint", {"--pause"}, "ambiguous option --pause (--pause-at, --pause-ms)"},
      {"kvprint", {"--bits=3"}, "bad value for --bits: 3"},
      {"kvboard", {"--bogus"}, "kvboard: unknown option --bogus (see kvboard --help)"},
      {"kvboard", {"--bogus", "5"}, "kvboard: unknown option --bogus (see kvboard --help)"},
      {"kvboard", {"--port"}, "kvboard: --port needs a value"},
      {"kvboard", {"stray"}, "kvboard: unexpected argument 'stray'"},
      {"kvboard", {"--drop-swath=2:0"}, "bad value for --drop-swath: 2:0"},
      {"kvctl", {"--bogus"}, "kvctl: unknown option --bogus (see kvctl --help)"},
      {"kvctl", {"--bogus", "show"}, "kvctl: unknown option --bogus (see kvctl --help)"},
      {"kvctl", {"stray"}, "kvctl: unknown command 'stray' (see kvctl --help)"},
      {"kvctl", {"show", "stray"}, "kvctl: show takes no arguments"},
  };
  for (const Case& c : cases) {
    std::string line = c.tool;
    for (const std::string& a : c.args) line += " " + a;
    SCOPED_TRACE(line);
    const Outcome r = Tool(c.tool, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Has(r.err, c.says)) << r.err;
    // An unknown option at the end of the line, such as a lone --bogus, must not be taken for one
    // that lacks its value.
    EXPECT_FALSE(Has(r.err, "needs a value") && !Has(c.says, "needs a value")) << r.err;
  }
}

TEST(ToolOptions, VersionNamesTheToolAndTheLibrary) {
  // The pattern asks for three dotted numbers, while the equality below ties the text to the
  // version this test was compiled with. A version string of two numbers would pass the equality
  // but not the pattern.
  const std::regex form(R"(^(kvprint|kvboard|kvctl) \(KVPrintAPI\) [0-9]+\.[0-9]+\.[0-9]+\n$)");
  for (const char* tool : {"kvprint", "kvboard", "kvctl"}) {
    SCOPED_TRACE(tool);
    const Outcome r = Tool(tool, {"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::regex_match(r.out, form)) << r.out;
    EXPECT_EQ(r.out, std::string(tool) + " (KVPrintAPI) " + KVPRINT_VERSION_STRING + "\n");
  }
  // kvboard's firmware version is a setting of its own name now: --version
  // is the version query even with a number after it.
  const Outcome v = Tool("kvboard", {"--version", "400"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "kvboard (KVPrintAPI) " KVPRINT_VERSION_STRING "\n");
}

TEST(ToolOptions, ValueAfterTheOptionOrAfterAnEqualsSignIsTheSame) {
  // kvprint: the library refuses 720 x 540 at its resolution gate, after
  // kvprint has said what it feeds.
  const std::string says = "kvprint: test chart, 720 x 540 dpi, 64 x 8 pixels, 2 planes, 1-bit\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--xdpi", "720", "--ydpi", "540", "--width", "64", "--height",
                                 "8", "--colors", "2", "--bits", "1"},
        std::vector<std::string>{"--xdpi=720", "--ydpi=540", "--width=64", "--height=8",
                                 "--colors=2", "--bits=1"},
        std::vector<std::string>{"--xdpi=720", "--ydpi", "540", "--width=64", "--height", "8",
                                 "--colors=2", "--bits", "1"}}) {
    const Outcome r = Tool("kvprint", args);
    EXPECT_EQ(r.status, 1) << r.err;
    // Only the first line is compared. With no newline in the output, npos + 1 is 0 and the empty
    // piece fails.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), says) << r.out;
  }
  // kvboard: --fw-version is the settings key version=; a version out of
  // range is refused in the same words however it is given.
  const std::string refused = Tool("kvboard", {"--settings", "version=20000"}).err;
  // Empty messages would equal each other, so the reference must speak of the version before the
  // other spellings are compared with it.
  ASSERT_TRUE(Has(refused, "version")) << refused;
  // In the last spelling getopt_long splits at the first '=', which leaves version=20000 as the
  // value of --settings.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--fw-version", "20000"},
        std::vector<std::string>{"--fw-version=20000"},
        std::vector<std::string>{"--settings=version=20000"}}) {
    const Outcome r = Tool("kvboard", args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.err, refused) << args[0];
  }
}

// Builds a small installation and runs the same job before and after the library is copied in.
// That file is the only change between the runs, so the step from status 3 to status 1 shows it
// was found there.
TEST(KvprintLibrary, AnInstalledKvprintLoadsTheLibraryOfItsInstallation) {
  unsetenv("KVPRINT_LIB");  // the environment's choice would come first
  // The library is expected two directories above the built tool; canonical throws if it is not
  // there.
  const fs::path built = fs::canonical(fs::path(proc::ToolPath("kvprint")).parent_path() /
                                       "../../libKVPrintAPI.so");
  const std::vector<std::string> job = {"--xdpi", "720", "--ydpi", "540", "--height", "8"};
  for (const char* libdir : {"lib", "lib64"}) {
    SCOPED_TRACE(libdir);
    // A new prefix for each round, so that the library copied for lib cannot serve the lib64
    // round.
    KvScratchDir prefix("kvtool-prefix");
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / libdir);
    fs::copy_file(proc::ToolPath("kvprint"), prefix / "bin/kvprint");
    // Without the library beside it, kvprint asks the system's search by
    // soname, which has none here.
    const Outcome none = RunTool(prefix / "bin/kvprint", job);
    EXPECT_EQ(none.status, 3) << none.err;
    EXPECT_TRUE(Has(none.err, "cannot load libKVPrintAPI.so.1")) << none.err;
    // The copy gets the versioned name, the one kvprint named in its message above.
    fs::copy_file(built, prefix / (std::string(libdir) + "/libKVPrintAPI.so.1"));
    // Loaded: the library itself refuses 720 x 540.
    const Outcome loaded = RunTool(prefix / "bin/kvprint", job);
    EXPECT_EQ(loaded.status, 1) << loaded.err;
    EXPECT_TRUE(Has(loaded.err, "Error: unsupport resolution")) << loaded.err;
  }
}

}  // namespace

namespace {

TEST(DemoScript, SaysTheResolutionItPassesOn) {
  // Found from this source file's compiled-in path, so the source tree must still be in place when
  // the test runs.
  const std::string script =
      (fs::path(__FILE__).parent_path() / "../../scripts/demo.sh").lexically_normal().string();
  ASSERT_TRUE(fs::exists(script)) << script;
  // A direction not given stays at 720, and the later of two values wins: --xdpi 540 followed by
  // --xdpi 720 gives 720.
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "the test chart at 720 x 720 dpi\n"},
      {{"--xdpi", "360"}, "the test chart at 360 x 720 dpi\n"},
      {{"--xdpi=360", "--ydpi", "1080", "--colors", "6"}, "the test chart at 360 x 1080 dpi\n"},
      {{"--ydpi=1440", "--xdpi", "540", "--xdpi", "720"}, "the test chart at 720 x 1440 dpi\n"},
      {{"--png", "y.png", "--xdpi", "360"}, "the PNG planes at 360 x 720 dpi\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"/bin/bash", script, "--describe-job"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // RunTool puts the program in front itself, so argv is split again into /bin/bash and the
    // rest.
    const Outcome r = RunTool(argv[0], {argv.begin() + 1, argv.end()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.says);
  }
}

}  // namespace
