// SPDX-License-Identifier: MIT
// The korvex command line: getopt_long over the options, strict checks of their values.
#include "korvex_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "array_size.h"  // read_array_size: the sized build's own reading of its size
#include "messages.h"
#include "number_lists.h"  // read_thread_list, read_size_list: the sweeps' lists
#include "team_env.h"      // MAX_TEAM_SIZE: the largest team the team builds accept

const char kUsageLine[] =
    "Usage: korvex [--threads N] [--stride S] [--build omp64|omp32|single] "
    "[--vector classic|avx2|avx512|widest] [--array-size N] [--rounds N|auto] [--max-rounds M] "
    "[--check-size] [--verbose] [--results FILE] [--help] [--version]";

const char kSweepUsage[] =
    "korvex sweep threads|sizes [--threads LIST|N] [--stride S] [--build omp64|omp32] "
    "[--vector classic|avx2|avx512|widest] [--array-size N] [--sizes LIST] [--rounds N|auto] "
    "[--max-rounds M] [--results FILE] [--csv FILE] [--plot FILE]";

const char kLatencyUsage[] =
    "korvex latency [--processor N] [--sizes LIST] [--pages huge|4k] [--rounds N|auto] "
    "[--max-rounds M] [--results FILE] [--csv FILE] [--plot FILE]";

const char kLoadedLatencyUsage[] =
    "korvex loaded-latency [--processor N] [--threads N] [--stride S] "
    "[--traffic read|copy|triad] [--pauses LIST] [--pages huge|4k] [--rounds N|auto] "
    "[--max-rounds M] [--results FILE] [--csv FILE] [--plot FILE]";

const char kHelpBody[] =
    "Runs a KORVEX memory-bandwidth benchmark build (from ../libexec/korvex beside this\n"
    "program's directory, else from that directory) with thread i of its team bound to\n"
    "entry (i * S) mod P of the P processors this process may use, in ascending order.\n"
    "Before the run, one line on standard error names the build, the threads and their\n"
    "processors; warnings follow, also when the build's three arrays are less than four\n"
    "times the last-level caches of the team's processors.\n"
    "\n"
    "  -t, --threads N     team threads, 1 to 64 and at most NCPUS_MAX when that is set\n"
    "                      (default: one for each processor this process may use, at most\n"
    "                      64 and at most NCPUS_MAX); with sweep threads a rising list of\n"
    "                      team sizes and ranges, e.g. 1-4,8,15 (default: 1 to that team);\n"
    "                      with loaded-latency the streaming threads, placed over the\n"
    "                      processors but the chase's (default: one for each of them)\n"
    "  -s, --stride S      step between the processors of consecutive threads, 1 to\n"
    "                      2147483647 (default 1)\n"
    "  -b, --build B       omp64 (default), omp32, or single: one thread that pins\n"
    "                      itself to processor 0, which this process must be allowed to\n"
    "                      use; takes no --threads or --stride\n"
    "      --vector W      the store width of the loops: classic (default: the build's\n"
    "                      own, 128 bits), avx2 (256), avx512 (512), or widest: the\n"
    "                      widest this processor and its operating system support\n"
    "      --array-size N  run the 64-bit team build with arrays of N elements made at\n"
    "                      start-up (korvex5.8_omp-64-sized): N even, 2 to 1000000000,\n"
    "                      the three arrays (24 * N bytes) within the memory available;\n"
    "                      with --build omp64 only\n"
    "      --rounds N      run the build N times, 1 to 1000 (default 1: korvex becomes the\n"
    "                      build), showing one line per round, then per kernel the median,\n"
    "                      range and spread of the rounds' best rates, a 95 % interval of\n"
    "                      the median, and a verdict on the machine: steady or noisy;\n"
    "                      auto: at least 5 rounds, until every kernel's interval is within\n"
    "                      1 % of its median; with a sweep, latency or loaded-latency, the\n"
    "                      rounds of each point\n"
    "      --max-rounds M  with --rounds auto, at most M rounds, 6 to 1000 (default 30)\n"
    "      --check-size    instead of the run, 4 rounds at the build's array size (or\n"
    "                      --array-size N) alternated with 4 at four times it, with the\n"
    "                      sized build; says whether the larger arrays ran slower beyond\n"
    "                      the spread: then the arrays are not beyond the caches\n"
    "  -v, --verbose       with rounds, also show every round's report\n"
    "      --results FILE  the benchmark appends a record of the run to FILE; with rounds,\n"
    "                      a record of every round and one of their summary; with latency\n"
    "                      and loaded-latency, a record of every point\n"
    "      --sizes LIST    with sweep sizes: a rising list of array sizes (elements, each\n"
    "                      as --array-size takes it) and ranges FROM-TO, which give two\n"
    "                      sizes per doubling (default: 512 until the rates settle beyond\n"
    "                      the static build's arrays); with latency: sizes in bytes, 128\n"
    "                      (two lines) or more, with K, M or G after them or none, and\n"
    "                      ranges (default: from inside the first-level cache to eight\n"
    "                      times the last-level cache)\n"
    "      --processor N   with latency and loaded-latency: the processor of the chase, one\n"
    "                      this process may use (default: the first it may use)\n"
    "      --pages P       with latency and loaded-latency: huge (default: 2 MiB pages) or\n"
    "                      4k (the small pages, whose translation then shows)\n"
    "      --traffic T     with loaded-latency: what the other threads stream, read\n"
    "                      (default), copy or triad\n"
    "      --pauses LIST   with loaded-latency: a rising list of pauses after each line of\n"
    "                      the streaming threads, in processor cycles, 0 to 1000000, and\n"
    "                      ranges FROM-TO, two per doubling (default: 0, then 1 to 4096)\n"
    "      --csv FILE      with a sweep: write its CSV to FILE (default: standard output);\n"
    "                      with latency and loaded-latency, a CSV beside the table\n"
    "      --plot FILE     with a sweep: draw each kernel's rate against the team size or\n"
    "                      the arrays' size into FILE (.png, .svg or .pdf; needs\n"
    "                      python3-matplotlib); with latency, the latency against the size;\n"
    "                      with loaded-latency, the latency against the bandwidth\n"
    "  -h, --help          print this help and exit\n"
    "  -V, --version       print the version and exit\n"
    "\n"
    "korvex sweep threads runs the build once for each team size; korvex sweep sizes runs\n"
    "korvex5.8_omp-64-sized once for each array size, with the team of --threads N. Each\n"
    "point's line goes to standard error as it ends, with the time left; the CSV has a line\n"
    "per point: point,program,threads,stride,array_size,arrays_bytes,copy_mb_s,scale_mb_s,\n"
    "add_mb_s,triad_mb_s,validated,vector. --results keeps each point's record, with \"sweep\",\n"
    "\"point\", \"points\" and \"series\" added. Ctrl-C stops the running point and keeps\n"
    "the points before it; the exit status is then 130. With --rounds each point is the\n"
    "median of its rounds, with the interval of the median in the CSV and the picture.\n"
    "\n"
    "korvex latency times a pointer chase over one random cycle of 64-byte lines on one\n"
    "processor at each size; korvex loaded-latency times it over a buffer far beyond the\n"
    "last-level cache while the team's threads, on the other processors, stream memory with\n"
    "a pause after each line, from none (full load) to long ones (almost idle). A table on\n"
    "standard output, a line per point as it ends.\n";

namespace {

// Long options without a short form get values above any character.
enum {
  kResultsOption = 256,
  kRoundsOption,
  kMaxRoundsOption,
  kArraySizeOption,
  kCheckSizeOption,
  kVectorOption,
  kSizesOption,
  kCsvOption,
  kPlotOption,
  kProcessorOption,
  kPagesOption,
  kTrafficOption,
  kPausesOption
};

const option kOptions[] = {
    {"threads", required_argument, nullptr, 't'},
    {"stride", required_argument, nullptr, 's'},
    {"build", required_argument, nullptr, 'b'},
    {"array-size", required_argument, nullptr, kArraySizeOption},
    {"rounds", required_argument, nullptr, kRoundsOption},
    {"max-rounds", required_argument, nullptr, kMaxRoundsOption},
    {"check-size", no_argument, nullptr, kCheckSizeOption},
    {"verbose", no_argument, nullptr, 'v'},
    {"results", required_argument, nullptr, kResultsOption},
    {"vector", required_argument, nullptr, kVectorOption},
    {"sizes", required_argument, nullptr, kSizesOption},
    {"csv", required_argument, nullptr, kCsvOption},
    {"plot", required_argument, nullptr, kPlotOption},
    {"processor", required_argument, nullptr, kProcessorOption},
    {"pages", required_argument, nullptr, kPagesOption},
    {"traffic", required_argument, nullptr, kTrafficOption},
    {"pauses", required_argument, nullptr, kPausesOption},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};
// A leading ':' makes a missing value ':' rather than '?', and keeps getopt quiet.
const char kShortOptions[] = ":t:s:b:vhV";

// The options that take a whole number: their bounds and the field they fill. team: the
// option shapes the thread team, which the single-thread build does not have. word: a word
// the option also takes, which puts word_value in the field.
struct CountOption {
  int value;  // getopt_long's value of the option
  int low;
  int high;
  int CommandLine::*field;
  bool team;
  const char* word;
  int word_value;
};

const CountOption kCountOptions[] = {
    {'t', kMinThreads, MAX_TEAM_SIZE, &CommandLine::threads, true, nullptr, 0},
    {'s', kMinStride, kMaxStride, &CommandLine::stride, true, nullptr, 0},
    {kRoundsOption, kMinRounds, kMaxRounds, &CommandLine::rounds, false, "auto", kAutoRounds},
    {kMaxRoundsOption, kMinMaxRounds, kMaxRounds, &CommandLine::max_rounds, false, nullptr, 0},
    {kProcessorOption, 0, kMaxProcessor, &CommandLine::processor, false, nullptr, 0},
};

const CountOption* count_option_of(int value) {
  for (const CountOption& o : kCountOptions)
    if (o.value == value) return &o;
  return nullptr;
}

// The long name of the option whose value is value, or nullptr for none of ours.
const char* long_name_of(int value) {
  for (const option* o = kOptions; o->name != nullptr; ++o)
    if (o->val == value) return o->name;
  return nullptr;
}

// A whole decimal number from low to high, digits only: no sign, blank or trailing text.
bool read_count(const char* text, int low, int high, int* value) {
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  long long number = strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || number < low || number > high) return false;
  *value = static_cast<int>(number);
  return true;
}

// Text in the single quotes of a message.
std::string quoted(const std::string& text) { return "'" + escaped_text(text) + "'"; }

ParseOutcome usage_error(const std::string& message) {
  ParseOutcome outcome;
  outcome.action = Action::usage_error;
  outcome.message = message;
  return outcome;
}

// "korvex sweep threads|sizes ...": the sweep's kind in *sweep and 2, the words it took;
// "korvex latency ..." and "korvex loaded-latency ...": the command in *latency and 1; 0
// for a command line without either; -1 with a message when the sweep's kind is missing or
// unknown.
int read_sweep_kind(int argc, char* argv[], Sweep* sweep, Latency* latency, std::string* message) {
  if (argc >= 2 && strcmp(argv[1], "latency") == 0) *latency = Latency::idle;
  if (argc >= 2 && strcmp(argv[1], "loaded-latency") == 0) *latency = Latency::loaded;
  if (*latency != Latency::none) return 1;
  if (argc < 2 || strcmp(argv[1], "sweep") != 0) return 0;
  // "korvex sweep --help" answers, as the help names the sweeps.
  if (argc > 2 && (strcmp(argv[2], "--help") == 0 || strcmp(argv[2], "-h") == 0)) return 1;
  if (argc > 2 && strcmp(argv[2], "threads") == 0) {
    *sweep = Sweep::threads;
  } else if (argc > 2 && strcmp(argv[2], "sizes") == 0) {
    *sweep = Sweep::sizes;
  } else {
    *message = argc > 2 ? "sweep takes threads or sizes, not " + quoted(argv[2])
                        : std::string("sweep needs threads or sizes");
    return -1;
  }
  return 2;
}

bool has_extension(const std::string& path, const char* extension) {
  const size_t length = strlen(extension);
  return path.size() > length && path.compare(path.size() - length, length, extension) == 0;
}

// A picture's file must have a kind the picture can be drawn in.
std::string plot_conflict(const CommandLine& line) {
  if (!line.plot.empty() && !has_extension(line.plot, ".png") &&
      !has_extension(line.plot, ".svg") && !has_extension(line.plot, ".pdf"))
    return "--plot FILE must end in .png, .svg or .pdf, not " + quoted(line.plot);
  return "";
}

// The first rule of a sweep's command line that line breaks, or empty; without a sweep, the
// sweep's own options.
std::string sweep_conflict(const CommandLine& line, bool has_sizes) {
  const bool sweep_options = has_sizes || !line.csv.empty() || !line.plot.empty();
  if (line.sweep == Sweep::none && line.latency == Latency::none)
    return sweep_options ? "--sizes, --csv and --plot go with korvex sweep, latency and "
                           "loaded-latency"
                         : "";
  if (line.sweep == Sweep::none) return plot_conflict(line);
  if (line.check_size || line.verbose) return "korvex sweep takes no --check-size or --verbose";
  if (line.sweep == Sweep::threads) {
    if (line.build == Build::single)
      return "sweep threads needs a team build: --build omp64 or omp32";
    if (has_sizes) return "--sizes goes with sweep sizes";
  } else {
    if (line.build != Build::omp64 || line.array_size != 0)
      return "sweep sizes runs korvex5.8_omp-64-sized at each size of --sizes and takes no "
             "--build or --array-size";
  }
  return plot_conflict(line);
}

// The options that each latency command takes beside --rounds, --max-rounds, --results,
// --csv, --plot, --help and --version; the first other option given (in command-line order)
// is refused.
const int kIdleLatencyOptions[] = {kProcessorOption, kSizesOption, kPagesOption};
const int kLoadedLatencyOptions[] = {kProcessorOption, 't',           's',
                                     kTrafficOption,   kPausesOption, kPagesOption};
const int kAnyCommandOptions[] = {kRoundsOption, kMaxRoundsOption, kResultsOption, kCsvOption,
                                  kPlotOption};
// The latency commands' own options, which nothing else takes.
const int kLatencyOnlyOptions[] = {kProcessorOption, kPagesOption, kTrafficOption, kPausesOption};

template <size_t N>
bool listed(const int (&options)[N], int value) {
  for (int o : options)
    if (o == value) return true;
  return false;
}

// The first option of given that line's latency command does not take, or that a command
// line without one may not have; empty when there is none.
std::string latency_conflict(const CommandLine& line, const std::vector<int>& given) {
  const char* command = line.latency == Latency::loaded ? "loaded-latency" : "latency";
  for (int value : given) {
    if (line.latency == Latency::none) {
      if (listed(kLatencyOnlyOptions, value))
        return std::string("--") + long_name_of(value) + " goes with korvex " +
               (value == kTrafficOption || value == kPausesOption ? "loaded-latency"
                                                                  : "latency and loaded-latency");
      continue;
    }
    if (listed(kAnyCommandOptions, value)) continue;
    if (line.latency == Latency::loaded ? listed(kLoadedLatencyOptions, value)
                                        : listed(kIdleLatencyOptions, value))
      continue;
    return std::string("korvex ") + command + " takes no --" + long_name_of(value);
  }
  return "";
}

// The options of a command line (of a sweep's, after its kind).
ParseOutcome parse_options(int argc, char* argv[], Sweep sweep, Latency latency) {
  ParseOutcome outcome;
  CommandLine& line = outcome.line;
  line.sweep = sweep;
  line.latency = latency;
  std::vector<int> given;  // the options' values, in command-line order
  bool team_option = false;
  bool has_sizes = false;
  std::string message;
  opterr = 0;
  optind = 0;  // glibc: start afresh, also when called a second time
  int c;
  while ((c = getopt_long(argc, argv, kShortOptions, kOptions, nullptr)) != -1) {
    given.push_back(c);
    if (c == 't' && line.sweep == Sweep::threads) {
      if (!read_thread_list(optarg, &line.thread_counts, &message))
        return usage_error("--threads " + message);
      team_option = true;
      continue;
    }
    if (const CountOption* count = count_option_of(c)) {
      if (count->word != nullptr && strcmp(optarg, count->word) == 0)
        line.*count->field = count->word_value;
      else if (!read_count(optarg, count->low, count->high, &(line.*count->field)))
        return usage_error(std::string("--") + long_name_of(c) + " must be a whole number from " +
                           std::to_string(count->low) + " to " + std::to_string(count->high) +
                           (count->word != nullptr ? std::string(" or ") + count->word : "") +
                           ", not " + quoted(optarg));
      team_option = team_option || count->team;
      line.has_max_rounds = line.has_max_rounds || c == kMaxRoundsOption;
      continue;
    }
    switch (c) {
      case 'b':
        if (strcmp(optarg, "omp64") == 0) {
          line.build = Build::omp64;
        } else if (strcmp(optarg, "omp32") == 0) {
          line.build = Build::omp32;
        } else if (strcmp(optarg, "single") == 0) {
          line.build = Build::single;
        } else {
          return usage_error("--build must be omp64, omp32 or single, not " + quoted(optarg));
        }
        break;
      case kVectorOption:
        if (!parse_vector_request(optarg, &line.vector))
          return usage_error(std::string("--vector must be ") + kVectorRequestNames + ", not " +
                             quoted(optarg));
        break;
      case kArraySizeOption:
        if (!read_array_size(optarg, &line.array_size))
          return usage_error("--array-size must be " + array_size_rule() + ", not " +
                             quoted(optarg));
        break;
      case kSizesOption:
        if (line.latency != Latency::none ? !read_byte_list(optarg, &line.byte_sizes, &message)
                                          : !read_size_list(optarg, &line.sizes, &message))
          return usage_error("--sizes " + message);
        has_sizes = true;
        break;
      case kPagesOption:
        if (strcmp(optarg, "huge") != 0 && strcmp(optarg, "4k") != 0)
          return usage_error("--pages must be huge or 4k, not " + quoted(optarg));
        line.small_pages = strcmp(optarg, "4k") == 0;
        break;
      case kTrafficOption:
        if (strcmp(optarg, "read") == 0) line.traffic = Traffic::read;
        else if (strcmp(optarg, "copy") == 0) line.traffic = Traffic::copy;
        else if (strcmp(optarg, "triad") == 0) line.traffic = Traffic::triad;
        else return usage_error("--traffic must be read, copy or triad, not " + quoted(optarg));
        break;
      case kPausesOption:
        if (!read_pause_list(optarg, &line.pauses, &message))
          return usage_error("--pauses " + message);
        break;
      case kCsvOption:
      case kPlotOption:
        if (optarg[0] == '\0')
          return usage_error(std::string("--") + long_name_of(c) + " needs a file name");
        (c == kCsvOption ? line.csv : line.plot) = optarg;
        break;
      case kResultsOption:
        if (optarg[0] == '\0') return usage_error("--results needs a file name");
        line.has_results = true;
        line.results = optarg;
        break;
      case kCheckSizeOption: line.check_size = true; break;
      case 'v': line.verbose = true; break;
      case 'h': outcome.action = Action::help; return outcome;
      case 'V': outcome.action = Action::version; return outcome;
      case ':':  // optopt is the option that takes a value
        return usage_error(std::string("option '--") + long_name_of(optopt) + "' needs a value");
      default: {  // '?'
        // A known option given a value it does not take ("--help=x") leaves its own value
        // in optopt, an unknown short option its letter; an unknown long option leaves 0
        // and stands whole at optind - 1.
        if (const char* name = long_name_of(optopt))
          return usage_error(std::string("option '--") + name + "' takes no value");
        if (optopt != 0)
          return usage_error("unknown option " +
                             quoted(std::string("-") + static_cast<char>(optopt)));
        std::string text = argv[optind - 1];
        return usage_error("unknown option " + quoted(text.substr(0, text.find('='))));
      }
    }
  }
  if (optind < argc) return usage_error("unexpected argument " + quoted(argv[optind]));
  message = latency_conflict(line, given);
  if (!message.empty()) return usage_error(message);
  if (line.build == Build::single && team_option)
    return usage_error("--build single runs one thread and takes no --threads or --stride");
  if (line.array_size != 0 && line.build != Build::omp64)
    return usage_error(
        "--array-size runs the 64-bit team build and goes with --build omp64 "
        "only (--threads 1 runs it on one thread)");
  if (line.check_size &&
      (line.rounds != 1 || line.has_max_rounds || line.has_results || line.verbose))
    return usage_error(
        "--check-size runs rounds of its own and takes no --rounds, "
        "--max-rounds, --results or --verbose");
  if (line.has_max_rounds && line.rounds != kAutoRounds)
    return usage_error("--max-rounds goes with --rounds auto");
  message = sweep_conflict(line, has_sizes);
  if (!message.empty()) return usage_error(message);
  return outcome;
}

}  // namespace

ParseOutcome parse_command_line(int argc, char* argv[]) {
  Sweep sweep = Sweep::none;
  Latency latency = Latency::none;
  std::string message;
  const int words = read_sweep_kind(argc, argv, &sweep, &latency, &message);
  if (words < 0) {
    ParseOutcome outcome = usage_error(message);
    outcome.line.sweep = Sweep::threads;  // the sweeps' synopsis goes with the message
    return outcome;
  }
  // getopt reads what follows "sweep" and its kind or the latency command, with the last
  // of them in the place of the program's name.
  ParseOutcome outcome = parse_options(argc - words, argv + words, sweep, latency);
  if (outcome.action == Action::usage_error) {
    outcome.line.sweep = sweep;
    outcome.line.latency = latency;
  }
  return outcome;
}
