// dce-key-sim: loads libdce_key as a production host does, gives it a
// simulated card, calls dce_key_init once and reports what the card got.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "card_sim/sim_card.h"
#include "host/demo.h"
#include "host/register_report.h"
#include "host/tool_paths.h"
#include "public/log/log_file.h"
#include "src/key_file.h"

namespace {

const char kHelp[] =
    "usage: dce-key-sim [--library PATH] [--dir DIR] [--json] [--output FILE]\n"
    "       dce-key-sim --demo [--json] [--output FILE]\n"
    "\n"
    "Loads libdce_key with dlopen, as a trading host does, hands it a simulated\n"
    "card instead of the exanic, calls dce_key_init once and reports every\n"
    "register the call wrote: index, name, value and meaning. Key words are\n"
    "only reported as written, never shown. Nothing reaches a real card.\n"
    "\n"
    "The call reads config.ini in the working directory and today's key file\n"
    "/tmp/.dce_<yyyymmdd>_am.bin (before 16:00) or _pm.bin, exactly as in\n"
    "production, and writes its log file; its own lines come first on\n"
    "standard output, then the tool's report.\n"
    "\n"
    "  --library PATH  library to load (default: the build's, or the installed\n"
    "                  libdce_key.so.1 beside this tool)\n"
    "  --dir DIR       run the call in DIR instead of the working directory\n"
    "  --json          report as one JSON document\n"
    "  --output FILE   write the report to FILE instead of standard output\n"
    "  --demo          run in a scratch directory inside a private /tmp with the\n"
    "                  sample config.ini and a generated sample key file; the\n"
    "                  machine's /tmp is never read or written\n"
    "  --help          this text\n"
    "\n"
    "exit status: 0 the call returned 0; 1 it returned -1; 2 usage error, or\n"
    "the library or the demo could not be set up.\n";

using InitFunction = int (*)(exanic_t *);

struct Options {
  std::string library;
  std::string dir;
  std::string output;
  bool json = false;
  bool demo = false;
};

int UsageError(const char *what, const std::string &arg) {
  std::fprintf(stderr, "dce-key-sim: %s%s\n(see dce-key-sim --help)\n", what, arg.c_str());
  return 2;
}

// Returns -1 when the options are good, otherwise the exit status.
int Parse(int argc, char **argv, Options *options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string *value = arg == "--library" ? &options->library
                         : arg == "--dir"   ? &options->dir
                         : arg == "--output" ? &options->output
                                             : nullptr;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--demo") {
      options->demo = true;
    } else if (value != nullptr) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return UsageError("missing value for ", arg);
      *value = argv[++i];
    } else {
      return UsageError("unknown option ", arg);
    }
  }
  if (options->demo && !options->dir.empty()) return UsageError("--demo chooses its own directory", "");
  return -1;
}

bool WriteReport(const std::string &text, const std::string &path) {
  if (path.empty()) return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  FILE *out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  bool ok = std::fputs(text.c_str(), out) >= 0;
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  int status = Parse(argc, argv, &options);
  if (status >= 0) return status;

  host::ToolPaths paths = host::FindToolPaths();
  if (options.library.empty()) options.library = paths.library;
  // Names given on the command line mean what they meant where the tool started.
  options.library = Quor_R12::AbsolutePath(options.library);
  if (!options.output.empty()) options.output = Quor_R12::AbsolutePath(options.output);

  // Loaded first: the demo's private /tmp would hide a library below /tmp.
  void *library = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "dce-key-sim: cannot load %s: %s\n", options.library.c_str(), dlerror());
    return 2;
  }
  auto init = reinterpret_cast<InitFunction>(dlsym(library, "dce_key_init"));
  if (init == nullptr) {
    std::fprintf(stderr, "dce-key-sim: %s has no dce_key_init\n", options.library.c_str());
    return 2;
  }
  if (options.demo) {
    std::string why;
    if (!host::PrepareDemo(paths.sampleConfig, &options.dir, &why)) {
      std::fprintf(stderr, "dce-key-sim: --demo cannot run: %s. Nothing was touched.\n", why.c_str());
      return 2;
    }
    std::fprintf(stderr, "dce-key-sim: demo in %s, inside a private /tmp\n", options.dir.c_str());
  }
  if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) {
    std::fprintf(stderr, "dce-key-sim: cannot enter %s: %s\n", options.dir.c_str(), std::strerror(errno));
    return 2;
  }

  exanic_t *card = sim_card::Open();
  if (card == nullptr) {
    std::fprintf(stderr, "dce-key-sim: cannot create the simulated card\n");
    return 2;
  }

  host::Report report;
  report.library = options.library;
  report.keyFile = CurrentKeyFilePath();
  report.result = init(card);
  report.rows = host::DescribeCard(card);
  sim_card::Close(card);

  std::fflush(stdout);  // the library's lines stay ahead of the report
  std::string text = options.json ? host::FormatJson(report) : host::FormatTable(report);
  if (!WriteReport(text, options.output)) {
    std::fprintf(stderr, "dce-key-sim: cannot write the report to %s\n",
                 options.output.empty() ? "standard output" : options.output.c_str());
    return 2;
  }
  return report.result == 0 ? 0 : 1;
}
