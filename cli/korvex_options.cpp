// SPDX-License-Identifier: MIT
// The korvex command line: getopt_long over the options, strict checks of their values.
#include "korvex_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "array_size.h"  // read_array_size: the sized build's own reading of its size
#include "messages.h"
#include "number_lists.h"  // read_thread_list, read_size_list: the sweeps' lists
#include "shell_words.h"
#include "team_env.h"  // MAX_TEAM_SIZE: the largest team the team builds accept

// Every line of the synopses and of the help fits a terminal of 80 columns; a synopsis goes on
// under its first word, 7 columns in, where the manual page's test joins it up again.
const char kUsageLine[] =
    "Usage: korvex [--threads N] [--stride S] [--build omp64|omp32|single]\n"
    "       [--vector classic|avx2|avx512|widest|fastest] [--array-size N]\n"
    "       [--rounds N|auto] [--max-rounds M] [--check-size] [--verbose] [--quiet]\n"
    "       [--results FILE] [--help] [--version]";

// The first line has no lead of its own, while the lines after it are indented by 7 columns. What
// prints it must put 7 columns, such as "Usage: ", before "korvex" for the words to line up. The
// three synopses below are built the same way.
const char kSweepUsage[] =
    "korvex sweep threads|sizes [--threads LIST|N] [--stride S]\n"
    "       [--build omp64|omp32] [--vector classic|avx2|avx512|widest|fastest]\n"
    "       [--array-size N] [--sizes LIST] [--rounds N|auto] [--max-rounds M]\n"
    "       [--results FILE] [--csv FILE] [--plot FILE] [--quiet]";

const char kAbUsage[] =
    "korvex ab --a 'OPTIONS' --b 'OPTIONS' [--a-env VAR=VALUE]\n"
    "       [--b-env VAR=VALUE] [--a-wrap 'COMMAND'] [--b-wrap 'COMMAND']\n"
    "       [--rounds N|auto] [--max-rounds M] [--results FILE] [--verbose]\n"
    "       [--quiet] [options both sides share]";

const char kLatencyUsage[] =
    "korvex latency [--processor N] [--sizes LIST] [--pages huge|4k]\n"
    "       [--rounds N|auto] [--max-rounds M] [--results FILE] [--csv FILE]\n"
    "       [--plot FILE]";

const char kLoadedLatencyUsage[] =
    "korvex loaded-latency [--processor N] [--threads N] [--stride S]\n"
    "       [--traffic read|copy|triad] [--pauses LIST] [--pages huge|4k]\n"
    "       [--rounds N|auto] [--max-rounds M] [--results FILE] [--csv FILE]\n"
    "       [--plot FILE]";

// The bounds, defaults and option names here are plain text, while the parser takes them from
// kOptions, kCountOptions and the list readers. A changed limit or a new option has to be written
// in both places, as nothing in this file ties them together.
const char kHelpBody[] =
    "Runs a KORVEX memory-bandwidth benchmark build (from ../libexec/korvex beside\n"
    "this program's directory, else from that directory) with thread i of its team\n"
    "bound to entry (i * S) mod P of the P processors this process may use, in\n"
    "ascending order. Before the run, one line on standard error names the build,\n"
    "the threads and their processors; warnings follow, also when the build's three\n"
    "arrays are less than four times the last-level caches of the team's\n"
    "processors.\n"
    "\n"
    "  -t, --threads N     team threads, 1 to 64 and at most NCPUS_MAX when that is\n"
    "                      set (default: one for each processor this process may\n"
    "                      use, at most 64 and at most NCPUS_MAX); with sweep\n"
    "                      threads a rising list of team sizes and ranges, e.g.\n"
    "                      1-4,8,15 (default: 1 to that team); with loaded-latency\n"
    "                      the streaming threads, placed over the processors but\n"
    "                      the chase's (default: one for each of them)\n"
    "  -s, --stride S      step between the processors of consecutive threads, 1 to\n"
    "                      2147483647 (default 1)\n"
    "  -b, --build B       omp64 (default), omp32, or single: one thread that pins\n"
    "                      itself to processor 0, which this process must be\n"
    "                      allowed to use; takes no --threads or --stride\n"
    "      --vector W      the loops' store width: classic (default: the build's\n"
    "                      own, 128 bits; the 64-bit builds' Copy is the C\n"
    "                      library's block copy), avx2 (256), avx512 (512), widest:\n"
    "                      the widest this processor and its operating system\n"
    "                      support, or fastest: each kernel at the width that was\n"
    "                      fastest for it in a calibration of every width before\n"
    "                      the trials (a few alternated passes each, said on\n"
    "                      standard error)\n"
    "      --array-size N  run the 64-bit team build with arrays of N elements made\n"
    "                      at start-up (korvex5.8_omp-64-sized): N even, 2 to\n"
    "                      1000000000, the three arrays (24 * N bytes) within the\n"
    "                      memory available; with --build omp64 only\n"
    "      --rounds N      run the build N times, 1 to 1000 (default 1: korvex\n"
    "                      becomes the build), showing one line per round, then per\n"
    "                      kernel the median, range and spread of the rounds' best\n"
    "                      rates, a 95 % interval of the median, and a verdict on\n"
    "                      the machine: steady, noisy or undecided; auto: at least\n"
    "                      5 rounds, until every kernel's interval is within 1 % of\n"
    "                      its median; with a sweep, latency or loaded-latency, the\n"
    "                      rounds of each point\n"
    "      --max-rounds M  with --rounds auto, at most M rounds, 6 to 1000 (default\n"
    "                      30)\n"
    "      --check-size    instead of the run, 4 rounds at the build's array size\n"
    "                      (or --array-size N) alternated with 4 at four times it,\n"
    "                      with the sized build; says whether the larger arrays ran\n"
    "                      slower beyond the spread: then the arrays are not beyond\n"
    "                      the caches\n"
    "  -v, --verbose       with rounds, also show every round's report\n"
    "  -q, --quiet         no line per round, pair or point on standard error, nor\n"
    "                      the line that names what runs; warnings and errors stay\n"
    "      --results FILE  the benchmark appends a record of the run to FILE; with\n"
    "                      rounds, a record of every round and one of their\n"
    "                      summary; with latency and loaded-latency, a record of\n"
    "                      every point\n"
    "      --sizes LIST    with sweep sizes: a rising list of array sizes (elements,\n"
    "                      each as --array-size takes it) and ranges FROM-TO, which\n"
    "                      give two sizes per doubling (default: 512 until the rates\n"
    "                      settle beyond the static build's arrays); with latency:\n"
    "                      sizes in bytes, 128 (two lines) or more, with K, M or G\n"
    "                      after them or none, and ranges (default: from inside the\n"
    "                      first-level cache to eight times the last-level cache)\n"
    "      --processor N   with latency and loaded-latency: the processor of the\n"
    "                      chase, one this process may use (default: the first it\n"
    "                      may use)\n"
    "      --pages P       with latency and loaded-latency: huge (default: 2 MiB\n"
    "                      pages) or 4k (the small pages, whose translation then\n"
    "                      shows)\n"
    "      --traffic T     with loaded-latency: what the other threads stream, read\n"
    "                      (default), copy or triad\n"
    "      --pauses LIST   with loaded-latency: a rising list of pauses after each\n"
    "                      line of the streaming threads, in processor cycles, 0 to\n"
    "                      1000000, and ranges FROM-TO, two per doubling (default:\n"
    "                      0, then 1 to 4096)\n"
    "      --csv FILE      with a sweep: write its CSV to FILE (default: standard\n"
    "                      output); with latency and loaded-latency, a CSV beside\n"
    "                      the table\n"
    "      --plot FILE     with a sweep: draw each kernel's rate against the team\n"
    "                      size or the arrays' size into FILE (.png, .svg or .pdf;\n"
    "                      needs python3-matplotlib); with latency, the latency\n"
    "                      against the size; with loaded-latency, the latency\n"
    "                      against the bandwidth\n"
    "      --a OPTIONS     with ab: side A's options, those of a single run\n"
    "                      (--build, --threads, --stride, --vector, --array-size),\n"
    "                      split into words as a shell splits them; '' gives A the\n"
    "                      shared options alone\n"
    "      --b OPTIONS     with ab: side B's options, as --a\n"
    "      --a-env VAR=VALUE  with ab: set VAR for A's runs (repeatable)\n"
    "      --b-env VAR=VALUE  with ab: set VAR for B's runs (repeatable)\n"
    "      --a-wrap COMMAND   with ab: run A's build under COMMAND (its words as a\n"
    "                      shell splits them, the build and its arguments after\n"
    "                      them), e.g. 'numactl --interleave=all'\n"
    "      --b-wrap COMMAND   with ab: run B's build under COMMAND\n"
    "  -h, --help          print this help and exit\n"
    "  -V, --version       print the version and exit\n"
    "\n"
    "korvex sweep threads runs the build once for each team size; korvex sweep sizes\n"
    "runs korvex5.8_omp-64-sized once for each array size, with the team of\n"
    "--threads N. Each point's line goes to standard error as it ends, with the time\n"
    "left; the CSV has a line per point: point,program,threads,stride,array_size,\n"
    "arrays_bytes,copy_mb_s,scale_mb_s,add_mb_s,triad_mb_s,validated,vector.\n"
    "--results keeps each point's record, with \"sweep\", \"point\", \"points\" and\n"
    "\"series\" added. Ctrl-C stops the running point and keeps the points before it;\n"
    "the exit status is then 130. With --rounds each point is the median of its\n"
    "rounds, with the interval of the median in the CSV and the picture.\n"
    "\n"
    "korvex ab measures two setups in turn: pairs of a run of A and a run of B, in\n"
    "the order A B, B A, A B, ..., so that a drift of the machine falls on both\n"
    "sides alike. --rounds N runs N pairs; auto (the default) runs at least 6, until\n"
    "every kernel's ratio B / A is known within 1 %, at most --max-rounds. Each\n"
    "run's line comes as it ends; then per kernel each side's median, the ratio\n"
    "B / A of the pairs with its 95 % interval (exact signed-rank) and \"faster\",\n"
    "\"slower\" or \"no difference shown\", and the verdict. Options given outside --a\n"
    "and --b go to both sides; two identical sides check the machine itself (A/A).\n"
    "--results keeps each run's record with \"side\", \"pair\", \"round\" and\n"
    "\"series\" added, then a summary record; Ctrl-C keeps the whole pairs.\n"
    "\n"
    "korvex latency times a pointer chase over one random cycle of 64-byte lines on\n"
    "one processor at each size; korvex loaded-latency times it over a buffer far\n"
    "beyond the last-level cache while the team's threads, on the other processors,\n"
    "stream memory with a pause after each line, from none (full load) to long ones\n"
    "(almost idle). A table on standard output, a line per point as it ends.\n";

namespace {

// Long options without a short form get values above any character.
enum {
  // Starting at 256 keeps these values clear of each letter in kShortOptions and of the '?' and
  // ':' that getopt_long returns, so one switch can serve short and long options alike.
  kResultsOption = 256,
  kRoundsOption,
  kMaxRoundsOption,
  kArraySizeOption,
  kCheckSizeOption,
  kVectorOption,
  kSizesOption,
  kCsvOption,
  kPlotOption,
  // This value and the next two must stay adjacent and in this order: parse_options recognises a
  // side option by the range from kSideOption to kSideWrapOption, so another value put between
  // them would be taken for one.
  kSideOption,      // --a, --b: a side's options
  kSideEnvOption,   // --a-env, --b-env
  kSideWrapOption,  // --a-wrap, --b-wrap
  kProcessorOption,
  kPagesOption,
  kTrafficOption,
  kPausesOption,
  // A single bit above all the other values, so adding it sets the bit and masking it out gives
  // A's value back. kSideOption is 265, B's is 265 + 4096 = 4361, and 4361 & ~0x1000 is 265 again.
  // A new option must not reach this bit.
  kSideB = 0x1000  // added to the side options' values for B
};

// The flag pointers are null, so getopt_long returns the last column. The entry of zeros ends the
// table for long_name_of, and parse_options leaves it out of its copy so that more options can
// follow. The short forms are repeated in kShortOptions and have to agree with it.
const option kOptions[] = {
    {"threads", required_argument, nullptr, 't'},
    {"stride", required_argument, nullptr, 's'},
    {"build", required_argument, nullptr, 'b'},
    {"array-size", required_argument, nullptr, kArraySizeOption},
    {"rounds", required_argument, nullptr, kRoundsOption},
    {"max-rounds", required_argument, nullptr, kMaxRoundsOption},
    {"check-size", no_argument, nullptr, kCheckSizeOption},
    {"verbose", no_argument, nullptr, 'v'},
    {"quiet", no_argument, nullptr, 'q'},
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
// korvex ab's own options, taken only after "ab": elsewhere "--b" stays an abbreviation of
// "--build".
const option kSideOptions[] = {
    {"a", required_argument, nullptr, kSideOption},
    {"b", required_argument, nullptr, kSideOption + kSideB},
    {"a-env", required_argument, nullptr, kSideEnvOption},
    {"b-env", required_argument, nullptr, kSideEnvOption + kSideB},
    {"a-wrap", required_argument, nullptr, kSideWrapOption},
    {"b-wrap", required_argument, nullptr, kSideWrapOption + kSideB},
};
// A leading ':' makes a missing value ':' rather than '?', and keeps getopt quiet.
const char kShortOptions[] = ":t:s:b:vqhV";

// The variables korvex sets for a run itself: a side sets them with its options.
const char* const kSetVariables[] = {"OMP_NUM_THREADS",      "MP_BIND",       "MP_BLIST",
                                     "NUMBER_OF_PROCESSORS", "KORVEX_VECTOR", "KORVEX_RESULTS",
                                     "KORVEX_ARRAY_SIZE",    "KORVEX_VOICE"};

// The options that take a whole number: their bounds and the field they fill. team: the
// option shapes the thread team, which the single-thread build does not have. word: a word
// the option also takes, which puts word_value in the field.
struct CountOption {
  // Also the key by which count_option_of finds the entry: the short letter where there is one,
  // else a value of the enum above.
  int value;  // getopt_long's value of the option
  // Both bounds are themselves accepted, and the message for a bad value prints them as they stand
  // here.
  int low;
  int high;
  // A pointer to member, so that one piece of code in parse_options can fill whichever int field
  // the option has.
  int CommandLine::*field;
  bool team;
  // nullptr when the option takes numbers alone; word_value is then not looked at.
  const char* word;
  int word_value;
};

// A new option with a whole number for its value needs a line here and one in kOptions, but no
// case in the switch of parse_options. kAutoRounds need not lie between kMinRounds and kMaxRounds,
// since the word is compared before the bounds are applied.
const CountOption kCountOptions[] = {
    {'t', kMinThreads, MAX_TEAM_SIZE, &CommandLine::threads, true, nullptr, 0},
    {'s', kMinStride, kMaxStride, &CommandLine::stride, true, nullptr, 0},
    {kRoundsOption, kMinRounds, kMaxRounds, &CommandLine::rounds, false, "auto", kAutoRounds},
    {kMaxRoundsOption, kMinMaxRounds, kMaxRounds, &CommandLine::max_rounds, false, nullptr, 0},
    {kProcessorOption, 0, kMaxProcessor, &CommandLine::processor, false, nullptr, 0},
};

// The result points into the static table and stays valid. nullptr means the option is no plain
// count, and parse_options then goes on to its switch.
const CountOption* count_option_of(int value) {
  for (const CountOption& o : kCountOptions)
    if (o.value == value) return &o;
  return nullptr;
}

// The long name of the option whose value is value, or nullptr for none of ours.
const char* long_name_of(int value) {
  // This table is walked to its null name, the side options by their array length, as they have no
  // end entry. No option has the value 0, so 0 gives nullptr; parse_options relies on that to tell
  // an unknown long option from a known one.
  for (const option* o = kOptions; o->name != nullptr; ++o)
    if (o->val == value) return o->name;
  for (const option& o : kSideOptions)
    if (o.val == value) return o.name;
  return nullptr;
}

// A whole decimal number from low to high, digits only: no sign, blank or trailing text.
bool read_count(const char* text, int low, int high, int* value) {
  // strtoll by itself would skip leading blanks and take a sign. Asking for a digit first refuses
  // " 4", "+4" and "-4", and the empty text too, whose first character is the terminating zero.
  if (text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  long long number = strtoll(text, &end, 10);
  // errno shows a number too large for long long, and *end any text after the digits, as in "12x".
  // The bounds are checked on the long long before it is narrowed: 4294967297 is refused for
  // exceeding high rather than cut down to 1. On failure *value keeps what it had.
  if (errno != 0 || *end != '\0' || number < low || number > high) return false;
  *value = static_cast<int>(number);
  return true;
}

// Text in the single quotes of a message.
std::string quoted(const std::string& text) { return "'" + escaped_text(text) + "'"; }

// The outcome is a new one, so its line holds the defaults and nothing of the options read so far.
// parse_command_line therefore puts the command (sweep, latency or ab) back afterwards.
ParseOutcome usage_error(const std::string& message) {
  ParseOutcome outcome;
  outcome.action = Action::usage_error;
  outcome.message = message;
  return outcome;
}

// "korvex sweep threads|sizes ...": the sweep's kind in *sweep and 2, the words it took;
// "korvex ab ...", "korvex latency ..." and "korvex loaded-latency ...": 1 (a latency command
// in *latency); 0
// for a command line without either; -1 with a message when the sweep's kind is missing or
// unknown.
int read_sweep_kind(int argc, char* argv[], Sweep* sweep, Latency* latency, std::string* message) {
  // The command is recognised in the first place only. In "korvex --quiet sweep threads" argv[1]
  // is "--quiet", the result is 0, and parse_options later refuses "sweep" as an unexpected
  // argument.
  if (argc >= 2 && strcmp(argv[1], "ab") == 0) return 1;
  if (argc >= 2 && strcmp(argv[1], "latency") == 0) *latency = Latency::idle;
  if (argc >= 2 && strcmp(argv[1], "loaded-latency") == 0) *latency = Latency::loaded;
  // *latency is written only when a latency command was found, so the caller has to pass it in as
  // Latency::none; any other value would make each command line look like a latency command.
  if (*latency != Latency::none) return 1;
  if (argc < 2 || strcmp(argv[1], "sweep") != 0) return 0;
  // argc is tested before argv[2] is read, because "korvex sweep" alone has no second word. That
  // case ends in the "needs" message and any other word in the "takes" one.
  if (argc > 2 && strcmp(argv[2], "threads") == 0) {
    *sweep = Sweep::threads;
  } else if (argc > 2 && strcmp(argv[2], "sizes") == 0) {
    *sweep = Sweep::sizes;
  } else {
    *message = argc > 2 ? "sweep takes threads or sizes, not " + quoted(argv[2])
                        : std::string("sweep needs threads or sizes");
    // *sweep is left as the caller set it, so on this path the kind is still unknown and the
    // caller has to choose a synopsis itself.
    return -1;
  }
  return 2;
}

// The comparison is by exact letters, so "rates.PNG" does not match ".png". The path must be
// longer than the extension: a file named just ".png" is refused, and the subtraction cannot go
// below zero.
bool has_extension(const std::string& path, const char* extension) {
  const size_t length = strlen(extension);
  return path.size() > length && path.compare(path.size() - length, length, extension) == 0;
}

// A picture's file must have a kind the picture can be drawn in.
std::string plot_conflict(const CommandLine& line) {
  // An empty plot stands for no --plot at all, which works because parse_options refuses an empty
  // file name for it.
  if (!line.plot.empty() && !has_extension(line.plot, ".png") &&
      !has_extension(line.plot, ".svg") && !has_extension(line.plot, ".pdf"))
    return "--plot FILE must end in .png, .svg or .pdf, not " + quoted(line.plot);
  return "";
}

// The first rule of a sweep's command line that line breaks, or empty; without a sweep, the
// sweep's own options.
std::string sweep_conflict(const CommandLine& line, bool has_sizes) {
  // csv and plot tell by being non-empty whether they were given. --sizes needs the flag, since
  // its values go to one of two fields depending on the command.
  const bool sweep_options = has_sizes || !line.csv.empty() || !line.plot.empty();
  if (line.sweep == Sweep::none && line.latency == Latency::none)
    return sweep_options ? "--sizes, --csv and --plot go with korvex sweep, latency and "
                           "loaded-latency"
                         : "";
  // Only the latency commands get here. Their options were already checked one by one in
  // latency_conflict, so the kind of picture file is all that is left to look at.
  if (line.sweep == Sweep::none) return plot_conflict(line);
  if (line.check_size || line.verbose) return "korvex sweep takes no --check-size or --verbose";
  // --array-size is let through here, as each team size can run with the same arrays. In the other
  // branch the size is what varies, so a fixed one is refused.
  if (line.sweep == Sweep::threads) {
    if (line.build == Build::single)
      return "sweep threads needs a team build: --build omp64 or omp32";
    if (has_sizes) return "--sizes goes with sweep sizes";
  } else {
    // The test looks at the build's value, not at whether the option was given, so an explicit
    // --build omp64 passes while omp32 and single are refused.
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
// 't' and 's' are the values of --threads and --stride in either form, so "-t 4" and "--threads 4"
// are both covered by the one entry.
const int kLoadedLatencyOptions[] = {kProcessorOption, 't',           's',
                                     kTrafficOption,   kPausesOption, kPagesOption};
// A latency command refuses whatever is in neither its own list nor this one. That includes
// --quiet, --verbose, --build and --vector, and also an option added to kOptions later until it is
// listed.
const int kAnyCommandOptions[] = {kRoundsOption, kMaxRoundsOption, kResultsOption, kCsvOption,
                                  kPlotOption};
// The latency commands' own options, which nothing else takes.
const int kLatencyOnlyOptions[] = {kProcessorOption, kPagesOption, kTrafficOption, kPausesOption};

// The array's length is deduced from the argument, so a list above can grow without a count to
// keep in step. It has to be passed as an array: a pointer would not match.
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
  // By the time this runs, given holds known options only: a missing value, an unknown option,
  // help and version have each returned from the parsing loop. long_name_of therefore finds a name
  // for each value and never gives the string a null pointer.
  for (int value : given) {
    if (line.latency == Latency::none) {
      if (listed(kLatencyOnlyOptions, value))
        return std::string("--") + long_name_of(value) + " goes with korvex " +
               (value == kTrafficOption || value == kPausesOption ? "loaded-latency"
                                                                  : "latency and loaded-latency");
      // Without a latency command only the four options of those commands are refused here; the
      // rules for the rest belong to parse_options and sweep_conflict.
      continue;
    }
    if (listed(kAnyCommandOptions, value)) continue;
    if (line.latency == Latency::loaded ? listed(kLoadedLatencyOptions, value)
                                        : listed(kIdleLatencyOptions, value))
      continue;
    // The option is named by its long form whatever was typed: "korvex latency -t 2" is answered
    // with "korvex latency takes no --threads".
    return std::string("korvex ") + command + " takes no --" + long_name_of(value);
  }
  return "";
}

// A VAR=VALUE of --a-env or --b-env: its name a variable's (letters, digits and underscores,
// not first a digit), and not one korvex sets itself. Empty when it may be set.
std::string env_problem(const std::string& text, const char* option) {
  // Without an '=' the name becomes the whole text, and the npos test below then refuses it. Only
  // the first '=' divides, so "OPTS=a=b" sets OPTS to "a=b", and "OPTS=" is accepted with an empty
  // value.
  const size_t equals = text.find('=');
  const std::string name = text.substr(0, equals);
  bool good = equals != std::string::npos && !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name)
    good = good &&
           (c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
  if (!good) return std::string("--") + option + " needs VAR=VALUE, not " + quoted(text);
  // Checked after the form, so name is a whole variable name here. The comparison is exact:
  // "MP_BIND=yes" is refused, while "MP_BIND2=yes" passes.
  for (const char* set : kSetVariables)
    if (name == set)
      return std::string("--") + option + " " + quoted(text) + ": korvex sets " + name +
             " itself from a side's options";
  return "";
}

// The options of a command line (of a sweep's, after its kind; of korvex ab's, after "ab";
// of a latency command's, after its name).
ParseOutcome parse_options(int argc, char* argv[], Sweep sweep, Latency latency, bool ab) {
  ParseOutcome outcome;
  CommandLine& line = outcome.line;
  line.sweep = sweep;
  line.latency = latency;
  line.ab = ab;
  // Kept for latency_conflict alone, which has to know what was typed: a field that still has its
  // default does not show whether its option was given.
  std::vector<int> given;  // the options' values, in command-line order
  // Set when --threads or --stride is given, whatever its value, so that --build single can refuse
  // even "--stride 1", which changes nothing in the line.
  bool team_option = false;
  bool has_sizes = false;
  std::string message;
  // The last entry is left out of the copy because getopt_long stops at the first entry of zeros:
  // side options put after it would never be found. The end entry is added again once the table is
  // complete.
  std::vector<option> options(kOptions, kOptions + sizeof kOptions / sizeof kOptions[0] - 1);
  if (ab) options.insert(options.end(), std::begin(kSideOptions), std::end(kSideOptions));
  options.push_back(option{nullptr, 0, nullptr, 0});
  opterr = 0;
  optind = 0;  // glibc: start afresh, also when called a second time
  int c;
  // The loop reads each option's value and returns at the first bad one. Rules between options
  // wait until after it, so they do not depend on the order in which the options were typed.
  while ((c = getopt_long(argc, argv, kShortOptions, options.data(), nullptr)) != -1) {
    given.push_back(c);
    // Masking out kSideB lets one test and one switch serve both sides. For --b-env the value is
    // 266 + 4096 = 4362: the bit selects sides[1], and the rest, 266, selects the case.
    if ((c & ~kSideB) >= kSideOption && (c & ~kSideB) <= kSideWrapOption) {
      SideOptions& side = line.sides[(c & kSideB) != 0 ? 1 : 0];
      switch (c & ~kSideB) {
        case kSideOption:
          // given tells --a '' from a missing --a; the options text is empty in both cases, but
          // only the second is refused below.
          side.given = true;
          side.options = optarg;
          break;
        case kSideEnvOption:
          message = env_problem(optarg, long_name_of(c));
          if (!message.empty()) return usage_error(message);
          // Variables add up over repeated options, in the order given, whereas a repeated --a or
          // --a-wrap replaces the one before it.
          side.env.push_back(optarg);
          break;
        default:
          // A command of nothing but blanks and tabs has no program to run, and an empty wrap
          // would look the same as none given. The text is kept whole here, not split into words.
          if (std::string(optarg).find_first_not_of(" \t") == std::string::npos)
            return usage_error(std::string("--") + long_name_of(c) + " needs a command");
          side.wrap = optarg;
      }
      continue;
    }
    // This has to come before count_option_of, which also knows 't' and would refuse a list such
    // as "1-4,8" as no whole number. The team sizes go to thread_counts, and line.threads is left
    // alone.
    if (c == 't' && line.sweep == Sweep::threads) {
      if (!read_thread_list(optarg, &line.thread_counts, &message))
        return usage_error("--threads " + message);
      team_option = true;
      continue;
    }
    if (const CountOption* count = count_option_of(c)) {
      // The word is tried before the number because read_count would refuse it. For "--rounds
      // auto" the field gets kAutoRounds; "--rounds 5" fails the comparison and is read as 5.
      if (count->word != nullptr && strcmp(optarg, count->word) == 0)
        line.*count->field = count->word_value;
      else if (!read_count(optarg, count->low, count->high, &(line.*count->field)))
        return usage_error(std::string("--") + long_name_of(c) + " must be a whole number from " +
                           std::to_string(count->low) + " to " + std::to_string(count->high) +
                           (count->word != nullptr ? std::string(" or ") + count->word : "") +
                           ", not " + quoted(optarg));
      team_option = team_option || count->team;
      line.has_max_rounds = line.has_max_rounds || c == kMaxRoundsOption;
      // Remembered apart from the value, because korvex ab must tell a typed "--rounds 1" from the
      // default of 1: it refuses the first and replaces the second by auto.
      line.has_rounds = line.has_rounds || c == kRoundsOption;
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
        // The command is known before the loop starts, so the same option can be read as bytes for
        // a latency command and as array elements otherwise. On a command line that takes no
        // --sizes the list is still read, and a malformed one is reported before the rule that
        // refuses the option.
        if (line.latency != Latency::none ? !read_byte_list(optarg, &line.byte_sizes, &message)
                                          : !read_size_list(optarg, &line.sizes, &message))
          return usage_error("--sizes " + message);
        has_sizes = true;
        break;
      case kPagesOption:
        if (strcmp(optarg, "huge") != 0 && strcmp(optarg, "4k") != 0)
          return usage_error("--pages must be huge or 4k, not " + quoted(optarg));
        // Assigned either way rather than only set for 4k, so that the last --pages wins: "--pages
        // 4k --pages huge" ends with huge pages.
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
        // The rules after the loop take an empty csv or plot to mean that the option was not
        // given, so an empty name has to be stopped here.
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
      case 'q': line.quiet = true; break;
      // Help and version end the parsing at once, without the rules between options. What came
      // earlier has already been checked: "--help --rounds x" prints the help, but "--rounds x
      // --help" is an error.
      case 'h': outcome.action = Action::help; return outcome;
      case 'V': outcome.action = Action::version; return outcome;
      case ':':  // optopt is the option that takes a value
        // getopt_long leaves the option's own value in optopt for the short and the long form, so
        // "-t" and "--threads" without a value give the same message.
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
        // optind has already moved past the bad word, hence the - 1. The name is cut at '=', so
        // "--foo=3" is reported as '--foo'.
        std::string text = argv[optind - 1];
        return usage_error("unknown option " + quoted(text.substr(0, text.find('='))));
      }
    }
  }
  // getopt_long moves words that are no options behind the options, so whatever is left from
  // optind on is a stray word, wherever it was typed. The first one is reported.
  if (optind < argc) return usage_error("unexpected argument " + quoted(argv[optind]));
  if (line.quiet && line.verbose) return usage_error("--quiet and --verbose say the opposite");
  // The order of the checks from here on decides which message a line with several conflicts gets.
  // This one comes before the rules on builds and rounds, so a latency command names the option it
  // does not take rather than a rule of the ordinary run.
  message = latency_conflict(line, given);
  if (!message.empty()) return usage_error(message);
  if (line.build == Build::single && team_option)
    return usage_error("--build single runs one thread and takes no --threads or --stride");
  // 0 stands for no --array-size. The build is compared after the loop, so "--array-size N --build
  // omp32" and the reverse order are refused alike.
  if (line.array_size != 0 && line.build != Build::omp64)
    return usage_error(
        "--array-size runs the 64-bit team build and goes with --build omp64 "
        "only (--threads 1 runs it on one thread)");
  if (line.check_size &&
      (line.rounds != 1 || line.has_max_rounds || line.has_results || line.verbose))
    return usage_error(
        "--check-size runs rounds of its own and takes no --rounds, "
        "--max-rounds, --results or --verbose");
  if (ab) {
    // Two setups in turn: pairs until they settle unless --rounds says how many.
    if (!line.sides[0].given || !line.sides[1].given)
      return usage_error(
          "korvex ab needs --a and --b (an empty '' gives a side the shared "
          "options alone)");
    // This must come before sweep_conflict, which would also refuse --sizes, --csv and --plot but
    // with a message that does not mention korvex ab.
    if (line.check_size || has_sizes || !line.csv.empty() || !line.plot.empty())
      return usage_error("korvex ab takes no --check-size, --sizes, --csv or --plot");
    // Has to happen before the two tests that follow. After it, a value of 1 can only have been
    // typed, and --max-rounds is accepted without --rounds: "korvex ab --a '' --b '' --max-rounds
    // 10" has rounds at kAutoRounds when the --max-rounds rule is reached.
    if (!line.has_rounds) line.rounds = kAutoRounds;
    if (line.rounds == 1) return usage_error("korvex ab needs --rounds 2 or more, or auto");
  }
  if (line.has_max_rounds && line.rounds != kAutoRounds)
    return usage_error("--max-rounds goes with --rounds auto");
  message = sweep_conflict(line, has_sizes);
  if (!message.empty()) return usage_error(message);
  return outcome;
}

}  // namespace

// The leading words choose the command, then parse_options reads the rest. Callers look at action
// first; on a usage error, message holds the reason and line only the command, which tells them
// the synopsis to show with it.
ParseOutcome parse_command_line(int argc, char* argv[]) {
  Sweep sweep = Sweep::none;
  Latency latency = Latency::none;
  std::string message;
  // words is how many arguments to skip: 2 for a sweep and its kind, 1 for the other commands, 0
  // for a plain run and -1 for a bad sweep.
  const int words = read_sweep_kind(argc, argv, &sweep, &latency, &message);
  if (words < 0 && argc > 2) {
    // "korvex sweep --help": an answer asked for in the kind's place is given, as korvex ab
    // and each kind give it.
    char* answer_words[] = {argv[1], argv[2], nullptr};
    // Just the one word in the kind's place is parsed, with "sweep" standing as the program's
    // name. Any outcome but help or version is dropped, so for "korvex sweep --foo" the message
    // about the missing kind stands, not one about an unknown option.
    ParseOutcome answer = parse_options(2, answer_words, Sweep::none, Latency::none, false);
    if (answer.action == Action::help || answer.action == Action::version) return answer;
  }
  if (words < 0) {
    ParseOutcome outcome = usage_error(message);
    outcome.line.sweep = Sweep::threads;  // the sweeps' synopsis goes with the message
    return outcome;
  }
  // getopt reads what follows "sweep" and its kind, "ab" or the latency command, with the
  // last of them in the place of the program's name.
  const bool ab = words == 1 && latency == Latency::none;
  // For "korvex sweep sizes --sizes 512" argc is 5 and words is 2: parse_options gets 3 arguments,
  // "sizes" in the name's place and then the option and its value. With 0 words it gets the
  // command line as it came.
  ParseOutcome outcome = parse_options(argc - words, argv + words, sweep, latency, ab);
  if (outcome.action == Action::usage_error) {
    // usage_error started a new line, so the command is filled in again here; without it the error
    // of a sweep or of korvex ab would look like that of a plain run.
    outcome.line.sweep = sweep;
    outcome.line.latency = latency;
    outcome.line.ab = ab;
  }
  return outcome;
}

// Parses twice: first the side's own words alone, to refuse what a side may not have, then the
// shared options followed by those words, to get the line that the side runs. side 0 is A and any
// other value B, and side must index line.sides. *side_line is written only on success, *message
// only on failure.
bool side_command_line(const CommandLine& line, int side, CommandLine* side_line,
                       std::string* message) {
  const char* name = side == 0 ? "--a" : "--b";
  const std::string& text = line.sides[side].options;
  std::vector<std::string> words;
  std::string error;
  if (!split_shell_words(text, &words, &error)) {
    *message = std::string(name) + " " + quoted(text) + " has " + error;
    return false;
  }
  // The side's own words alone: the options of a single run, nothing else.
  std::vector<std::string> own = {"korvex"};
  // parse_options expects a program name first and skips it, so "korvex" stands before the words;
  // without it the first option would be lost.
  own.insert(own.end(), words.begin(), words.end());
  // getopt wants writable char pointers and a null after the last. These point into the strings of
  // own, which must not grow or go away while argv is in use.
  std::vector<char*> argv;
  for (std::string& w : own) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  // Parsed as a plain run, not as korvex ab, so --a and --a-env are unknown inside a side, and
  // "--b omp32" is read there as short for --build. Sweep and latency options are refused by the
  // same rules as on any plain command line.
  ParseOutcome alone =
      parse_options(static_cast<int>(own.size()), argv.data(), Sweep::none, Latency::none, false);
  if (alone.action != Action::run) {
    *message = std::string(name) + " " + quoted(text) + ": " +
               (alone.action == Action::usage_error ? alone.message
                                                    : "--help and --version are korvex's own");
    return false;
  }
  const CommandLine& a = alone.line;
  // parse_options accepts these for a plain run, so they have to be refused here. --max-rounds
  // needs no test of its own: without --rounds auto the parse has already failed, and with it
  // rounds is no longer 1.
  if (a.rounds != 1 || a.check_size || a.verbose || a.quiet || a.has_results) {
    *message = std::string(name) + " " + quoted(text) +
               ": a side takes the options of a single run (--build, --threads, --stride, "
               "--vector, --array-size); --rounds, --results, --verbose and --quiet are "
               "korvex ab's";
    return false;
  }
  // The shared options first, as words, then the side's: the side's own win.
  // A side's --build single takes no shared --threads or --stride: the side's build wins.
  const bool team = a.build != Build::single;
  // Writing the shared options out as words lets the ordinary parser merge them, since the last of
  // a repeated option wins. With "--threads 8 --stride 2" shared and "--threads 4" in the side,
  // the words are --threads 8 --stride 2 --threads 4, which gives 4 threads at stride 2.
  std::vector<std::string> all = {"korvex"};
  // Only what differs from the default is written, here and below, as the parser fills in the
  // rest. Any new option that both sides can share needs its own line here, or it would be dropped
  // without a word.
  if (line.build != Build::omp64)
    all.insert(all.end(), {"--build", line.build == Build::omp32 ? "omp32" : "single"});
  // Putting the side's words last would not be enough with --build single: parse_options refuses
  // the mere presence of --threads or --stride then, so they must be left out.
  if (line.threads != 0 && team) all.insert(all.end(), {"--threads", std::to_string(line.threads)});
  if (line.stride != 1 && team) all.insert(all.end(), {"--stride", std::to_string(line.stride)});
  // The name written here is read back through --vector, so vector_request_name must give a word
  // that parse_vector_request accepts.
  if (line.vector.widest || line.vector.fastest || line.vector.width != VectorWidth::classic)
    all.insert(all.end(), {"--vector", vector_request_name(line.vector)});
  // Left out for a single-thread side, but kept for omp32: a shared --array-size with "--build
  // omp32" in the side is refused by the parse below rather than ignored.
  if (line.array_size != 0 && team)
    all.insert(all.end(), {"--array-size", std::to_string(line.array_size)});
  all.insert(all.end(), words.begin(), words.end());
  // The old pointers belong to own, so the list is filled again from all, once all has its final
  // size.
  argv.clear();
  for (std::string& w : all) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  ParseOutcome both =
      parse_options(static_cast<int>(all.size()), argv.data(), Sweep::none, Latency::none, false);
  // The side's words are fine by themselves at this point and hold no --help or --version, so a
  // failure is a usage error that comes from combining them with the shared options, as with a
  // shared --build single and "--threads 4" in the side. The message says so.
  if (both.action != Action::run) {
    *message = std::string(name) + " " + quoted(text) + " with the shared options: " + both.message;
    return false;
  }
  *side_line = both.line;
  return true;
}
