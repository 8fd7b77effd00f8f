// SPDX-License-Identifier: MIT
// The sweep loop: each point's build as a child with its record in a private file, its CSV
// line and record written as it ends, the progress shown, and the picture drawn at the end.
#include "sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <ctime>
#include <exception>

#include <nlohmann/json.hpp>

#include "build_run.h"
#include "kernels.h"  // kStreamThreshold2, kStreamThreshold3: where the stores stream
#include "machine_watch.h"
#include "messages.h"
#include "output_files.h"
#include "platform/platform.h"  // platform_append_to_file, platform_host_name
#include "round_records.h"
#include "rounds.h"  // kMinAutoRounds

namespace {

// "1 thread", "4 threads".
std::string threads_text(int threads) {
  return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

// What the point is: "4 threads", "2896 elements (67.9 KiB of arrays)".
std::string point_text(Sweep sweep, const SweepPoint& p) {
  // The arrays have one size throughout a sweep of threads, so the team alone tells its points
  // apart.
  if (sweep == Sweep::threads) return threads_text(p.threads);
  return std::to_string(p.array_size) + " elements (" + bytes_text(p.plan.array_bytes) +
         " of arrays)";
}

// "classic (128-bit)" for the record's "vector", or empty.
std::string width_text(const std::string& vector) {
  if (vector.empty()) return "";
  // Any name other than avx512 and avx2 is shown as 128-bit.
  const char* bits = vector == "avx512" ? "512" : vector == "avx2" ? "256" : "128";
  return vector + " (" + bits + "-bit) stores";
}

// The picture's title: the build, the team or the arrays, the store width, the host and the
// date, the processor, and what a point is.
std::string plot_title(const SweepSetup& setup, const std::string& processor,
                       const std::string& vector, const std::string& date) {
  // The plan must hold at least one point. The first one stands for all in the title, which names
  // only what the sweep keeps fixed: the arrays in a sweep of threads, the team in a sweep of
  // sizes.
  const SweepPoint& first = setup.plan.points.front();
  char host[256];
  platform_host_name(host, sizeof host);
  std::string title = first.plan.program + " on " + host + ", " + date;
  if (setup.sweep == Sweep::threads)
    title += ", arrays of " + std::to_string(first.array_size) + " elements (" +
             bytes_text(first.plan.array_bytes) + " together), stride " +
             std::to_string(setup.stride);
  else title += ", " + threads_text(first.threads);
  if (!vector.empty()) title += ", " + width_text(vector);
  // This adds a backslash and the letter n, two characters, not a line break, so the title reaches
  // the plot script as one line.
  if (!processor.empty()) title += "\\n" + processor;
  return title + "\\n" +
         (setup.rounds == 1
              ? std::string("each point: the best of 40 trials of one run")
              : "each point: the median of " +
                    (setup.rounds == kAutoRounds ? std::string("its rounds' (until settled)")
                                                 : std::to_string(setup.rounds) + " rounds'") +
                    " best rates, with the interval of the median");
}

// The picture's lines where a team of threads starts writing with streaming stores: the
// three-array kernels' threshold and the two-array kernels' (Copy's only at the wider widths:
// at the classic width the 64-bit build's Copy is the C library's block copy, whose rule is
// its own).
std::vector<std::string> edge_arguments(int threads, const std::string& vector) {
  const std::string label = "streaming stores from here: ";
  // A point's place in the picture is the bytes of its three arrays together, so an edge in
  // elements is multiplied by 24: an edge at 1000 elements is passed as 24000.
  const uint64_t per_element = 3 * sizeof(double);
  return {label + "Add, Triad=" +
              std::to_string(per_element * streaming_edge_size(threads, kStreamThreshold3)),
          label + (vector == "classic" || vector.empty() ? "Scale" : "Copy, Scale") + "=" +
              std::to_string(per_element * streaming_edge_size(threads, kStreamThreshold2))};
}

// The trials' seconds of a run: each kernel's average time over its trials.
double trial_seconds(const BuildRecord& record) {
  try {
    const nlohmann::json value = nlohmann::json::parse(record.text);
    const double trials = value.value("trials", 0);
    double seconds = 0;
    for (const KernelRow& kernel : kKernelRows)
      seconds += value.at("kernels").at(kernel.name).value("avg_s", 0.0) * trials;
    return seconds;
  } catch (const std::exception&) {
    // The figure serves only the estimate of the time left, so a record that cannot be parsed must
    // not end the sweep.
    return 0;
  }
}

// The table after a sweep of sizes: per kernel the rate at the point well inside each cache
// level of the team's processors and beyond them (points_inside_levels).
std::vector<std::string> level_table(const SweepSetup& setup,
                                     const std::vector<MeasuredPoint>& points, bool rounds) {
  std::vector<uint64_t> level_bytes, sizes;
  for (const CacheLevel& l : setup.levels) level_bytes.push_back(l.total_bytes);
  for (const MeasuredPoint& p : points) sizes.push_back(p.arrays_bytes);
  std::vector<std::string> lines;
  // Without sizes or cache levels there is no table, not even its heading; the row for memory also
  // needs a last level to name.
  if (sizes.empty() || setup.levels.empty()) return lines;
  const std::vector<int> inside = points_inside_levels(level_bytes, sizes);
  lines.push_back(std::string("the rates well inside each cache level of the team's processors, "
                              "MB/s (") +
                  (rounds ? "medians of the rounds" : "best of 40 trials") + "):");
  char row[256];
  snprintf(row, sizeof row, "%-22s %10s", "level", "arrays");
  std::string head = row;
  for (const KernelRow& kernel : kKernelRows) {
    snprintf(row, sizeof row, " %11s", kernel.name);
    head += row;
  }
  lines.push_back(head);
  // One turn more than there are levels: the last is the row for memory, so inside must have an
  // entry for it too.
  for (size_t i = 0; i <= setup.levels.size(); ++i) {
    std::string label =
        i < setup.levels.size()
            ? cache_line_argument(setup.levels[i].level, setup.levels[i].count,
                                  setup.levels[i].each_bytes, setup.levels[i].total_bytes)
            : "beyond L" + std::to_string(setup.levels.back().level) + " (memory)";
    // Drops the byte count that cache_line_argument puts after the last =. The label for memory
    // has no =, so rfind gives npos and substr keeps it whole.
    label = label.substr(0, label.rfind('='));
    // A negative index means that no measured point fits this level; the row says so instead of
    // borrowing a point from another level.
    if (inside[i] < 0) {
      lines.push_back(label + ": no size measured well inside it");
      continue;
    }
    const MeasuredPoint& p = points[static_cast<size_t>(inside[i])];
    snprintf(row, sizeof row, "%-22s %10s", label.c_str(), bytes_text(p.arrays_bytes).c_str());
    std::string line = row;
    for (double rate : p.rates) {
      snprintf(row, sizeof row, " %11.1f", rate);
      line += row;
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

bool run_plot_script(const std::string& builds_directory, const std::string& private_directory,
                     const std::vector<std::string>& arguments, int* stop) {
  const std::string script = builds_directory + kSweepPlotScript;
  const std::string out = private_directory + "/plot.out";
  const std::string err = private_directory + "/plot.err";
  const ChildOutcome child = run_child(
      script, out, err, kSampleSeconds, [](int) {}, arguments);
  // Both outputs are read before their files are removed; they are shown only when the script
  // fails.
  const std::string said = file_text(err) + file_text(out);
  remove_files({out, err});
  // The script never started, so *stop is left as the caller set it; callers must set it to 0
  // beforehand.
  if (child.start_error != 0) {
    say("--plot cannot run " + escaped_text(script) + ": " + strerror(child.start_error));
    return false;
  }
  *stop = child.stop_signal;
  if (child.exited && child.status == 0) return true;
  fputs(said.c_str(), stderr);
  // A script that failed without a word still gets a line here. A signal gets none, as *stop tells
  // the caller of it.
  if (child.stop_signal == 0 && said.empty())
    say(std::string(kSweepPlotScript) + " ended with " + status_text(child));
  return false;
}

void say_picture_command(const std::string& builds_directory,
                         const std::vector<std::string>& arguments, const std::string& csv,
                         const std::string& results) {
  if (csv.empty() && results.empty()) return;
  std::vector<std::string> words = {builds_directory + kSweepPlotScript};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // When both files were written the CSV is the one named; the records serve only when there is no
  // CSV file.
  words.push_back(csv.empty() ? "--records" : "--csv");
  words.push_back(csv.empty() ? results : csv);
  say("their picture: " + shell_command_text(words));
}

int draw_picture(const std::string& builds_directory, const std::string& private_directory,
                 std::vector<std::string> arguments, const std::string& plot,
                 const std::string& rows, int* stop) {
  const std::string rows_path = private_directory + "/points.csv";
  char reason[256];
  // The arguments were taken by value, so the file of points is added here without changing the
  // caller's list.
  arguments.push_back("--csv");
  arguments.push_back(rows_path);
  int status = 0;
  if (!platform_append_to_file(rows_path.c_str(), rows.data(), rows.size(), reason,
                               sizeof reason)) {
    say(std::string("the points for the picture could not be written: ") + reason);
    status = kOutputStatus;
  } else if (!run_plot_script(builds_directory, private_directory, arguments, stop)) {
    // A script ended by a signal leaves the status at 0; the caller finds the signal in *stop and
    // makes its exit status from that.
    if (*stop == 0) status = kOutputStatus;
  } else if (*stop == 0) {
    say("the picture is in " + escaped_text(plot));
  }
  remove_files({rows_path});
  return status;
}

std::string picture_refusal(const std::string& plot, const std::string& csv) {
  if (plot.empty()) return "";
  const std::string reason = unwritable_reason(plot);
  if (!reason.empty())
    return "the picture could not be written to " + escaped_text(plot) + ": " + reason;
  if (!csv.empty() && same_file(plot, csv))
    return "--plot and --csv name the same file, " + escaped_text(plot) +
           ": the picture would replace the CSV";
  return "";
}

std::string cache_line_argument(int level, int count, uint64_t each_bytes, uint64_t total_bytes) {
  std::string label = "L" + std::to_string(level) + " ";
  // Two caches of 33554432 bytes each are written as a count and a size, one cache or an unknown
  // size each as the total alone. The text after = is the total in bytes either way, here
  // 67108864.
  label += count > 1 && each_bytes != 0
               ? std::to_string(count) + " \u00d7 " + bytes_text(each_bytes)
               : bytes_text(total_bytes);
  return label + "=" + std::to_string(total_bytes);
}

// Tests the outputs first, then measures point by point, and last writes the closing lines and
// draws the picture. Two variables carry the ending: status holds an exit status for a failure and
// stop a signal, and either one leaves the loop over the points. What was kept until then is still
// summed up, and the private directory is removed on the way out. Points are counted as kept once
// their CSV line is written.
int run_sweep(const SweepSetup& setup) {
  // The picture is drawn after the last point, hours later for a sweep of sizes: where it
  // cannot be written, that is said before anything runs, as for the CSV.
  const std::string refused = picture_refusal(setup.plot, setup.csv);
  if (!refused.empty()) {
    say(refused);
    return kOutputStatus;
  }
  std::string directory, error;
  if (!start_build_runs(&directory)) return kCannotRunStatus;
  int stop = 0;
  // A picture that cannot be drawn (no matplotlib) is said before anything is measured.
  if (!setup.plot.empty() &&
      !run_plot_script(setup.directory, directory, {"--check", setup.plot}, &stop)) {
    // Each return after start_build_runs has to remove the private directory itself.
    remove_directory(directory);
    return stop != 0 ? kSignalStatusBase + stop : kOutputStatus;
  }
  FILE* csv = stdout;
  // Opening with "w" empties an existing file, so this comes after the tests of the picture: a
  // refused sweep leaves the old CSV as it was. Without a name csv stays standard output.
  if (!setup.csv.empty() && (csv = fopen(setup.csv.c_str(), "w")) == nullptr) {
    say("the CSV could not be written to " + escaped_text(setup.csv) + ": " + strerror(errno));
    remove_directory(directory);
    return kOutputStatus;
  }
  const std::string csv_name = setup.csv.empty() ? "standard output" : escaped_text(setup.csv);
  int status = 0;
  if (!write_line(csv, sweep_csv_header())) {
    say("the CSV could not be written to " + csv_name + ": " + strerror(errno));
    // No return here: a status other than 0 keeps the loop from starting, and the code after it
    // closes the CSV and removes the directory.
    status = kOutputStatus;
  }

  if (!setup.quiet) say(setup.plan.summary);
  for (const std::string& warning : setup.plan.warnings) say(warning);
  const std::string series = series_name();
  const std::time_t started = std::time(nullptr);
  char date[32] = "";
  // gmtime may return null, and the date then stays empty.
  if (const std::tm* utc = std::gmtime(&started)) std::strftime(date, sizeof date, "%Y-%m-%d", utc);
  const char* sweep_name = setup.sweep == Sweep::threads ? "threads" : "sizes";
  const bool rounds = setup.rounds != 1;
  const int points = static_cast<int>(setup.plan.points.size());
  std::vector<double> moved;  // each point's trials' bytes per run, for the time left
  for (const SweepPoint& p : setup.plan.points) moved.push_back(run_trial_bytes(p.array_size, 40));
  // The same lines as the CSV, kept in memory because the picture needs a file to read even when
  // the CSV went to standard output.
  std::string rows = sweep_csv_header() + "\n";  // the points kept, for the picture
  std::string processor, vector;
  std::vector<MeasuredPoint> measured;
  std::vector<RoundMachine> machines;
  std::vector<std::pair<std::string, Verdict>> verdicts;  // each point's, with rounds
  std::string end_reason;
  int kept = 0;
  BuildRunner runner(directory, "point", stderr);
  for (int k = 1; k <= points && status == 0; ++k) {
    // A signal that came between two points is noticed here, before the next build starts.
    if ((stop = stop_signal_pending()) != 0) break;
    const SweepPoint& point = setup.plan.points[static_cast<size_t>(k - 1)];
    // Set in this process for the build to inherit; the 1 lets a point's value replace that of the
    // point before.
    for (const auto& variable : point.plan.environment)
      setenv(variable.first.c_str(), variable.second.c_str(), 1);
    // A watch for each point, since the team and its processors can change from one to the next.
    MachineWatch watch(point.plan.processors, point.threads);
    std::vector<BuildRecord> records;
    std::vector<RoundMachine> point_machines;
    double last_seconds = 0, last_trials = 0;
    bool point_settled = false;
    // With automatic rounds the point ends when its rates have settled or at max_rounds, whichever
    // comes first; otherwise it takes exactly the number asked for.
    while (setup.rounds == kAutoRounds
               ? static_cast<int>(records.size()) < setup.max_rounds && !point_settled
               : static_cast<int>(records.size()) < setup.rounds) {
      watch.start();
      // The watch is started before the build, sampled with the child's pid while it runs, and
      // finished with the child's own times, so its figures cover this one round.
      const BuildOutcome run = runner.run(setup.directory + point.plan.program, k,
                                          [&watch](int pid) { watch.sample(pid); });
      const RoundMachine machine = watch.finish(run.child.wall_seconds, run.child.cpu_seconds,
                                                run.child.involuntary_switches);
      // The break leaves only the rounds; the test after them leaves the points. A point with a
      // failed run is dropped whole, its earlier rounds included, though round records already
      // appended stay in the file.
      if (!run.ok()) {
        status = run.status;
        stop = run.stop;
        break;
      }
      records.push_back(run.record);
      point_machines.push_back(machine);
      last_seconds = run.child.wall_seconds;
      last_trials = trial_seconds(run.record);
      // Failed validation is not a failed run: the report is shown, the record is kept and the
      // sweep goes on.
      if (!run.record.validated) fputs(run.report.c_str(), stderr);
      // With rounds each round's record is kept as it ends, as korvex --rounds keeps them.
      if (rounds && !setup.results.empty()) {
        BuildRecord round = run.record;
        round.text = round_record_line(
            run.record, static_cast<int>(records.size()),
            setup.rounds == kAutoRounds ? setup.max_rounds : setup.rounds, series);
        round.text.pop_back();
        if (!append_records(setup.results, sweep_point_record(round, sweep_name, k, points, series),
                            "the record of point " + std::to_string(k) + ", round " +
                                std::to_string(records.size()))) {
          // An append cut short by a signal counts as a stop, not as a record that could not be
          // written. The same rule holds for the point's record below.
          if ((stop = stop_signal_pending()) == 0) status = kRecordStatus;
          break;
        }
      }
      // Nothing can count as settled before kMinAutoRounds rounds; from then on all the rounds so
      // far are judged again after each one.
      if (setup.rounds == kAutoRounds && static_cast<int>(records.size()) >= kMinAutoRounds)
        point_settled = all_settled(summary_of(records));
    }
    // Tested before records.front() below, which needs at least one finished round.
    if (status != 0 || stop != 0) break;
    // The point: its one run, or the medians of its rounds.
    BuildRecord shown = records.front();
    SeriesSummary summary = summary_of(records);
    MeasuredPoint figures;
    figures.arrays_bytes = point.plan.array_bytes;
    for (int j = 0; j < kKernelCount; ++j) {
      shown.rates_mb_s[j] = summary.kernels[j].median;
      figures.rates[j] = summary.kernels[j].median;
      // The spread stays 0 for a single run. With rounds it is the widest of the kernels', so the
      // least steady kernel decides how closely two sizes must agree.
      if (rounds) figures.spread = std::max(figures.spread, summary.kernels[j].spread);
    }
    // One round that failed validation marks the whole point as not validated.
    for (const BuildRecord& r : records) shown.validated = shown.validated && r.validated;
    machines.insert(machines.end(), point_machines.begin(), point_machines.end());
    measured.push_back(figures);
    const std::string width = record_text_field(records.front(), "vector");
    const std::string row =
        sweep_csv_line(k, point, setup.stride, shown.rates_mb_s, shown.validated, width,
                       static_cast<int>(records.size()), rounds ? summary.kernels : nullptr);
    // The CSV line goes first, and only then is the point added to rows and counted, so the
    // picture and the count never hold a point that the CSV refused.
    if (!write_line(csv, row)) {
      say("the CSV could not be written to " + csv_name + ": " + strerror(errno));
      status = kOutputStatus;
      break;
    }
    rows += row + "\n";
    ++kept;
    // Taken from the first record that names it, and not looked for again.
    if (processor.empty()) processor = record_text_field(records.front(), "processor");
    if (vector.empty()) vector = width;
    std::string record = sweep_point_record(records.front(), sweep_name, k, points, series);
    if (rounds) {
      // The verdict and the settling are put into the summary before summary_record_line turns it
      // into the record's text; set later, they would be missing from it.
      summary.verdict =
          machine_verdict(series_figures(summary, static_cast<int>(records.size())),
                          machine_figures(point_machines, watch.threads(), watch.processors()));
      verdicts.emplace_back(point_text(setup.sweep, point), summary.verdict);
      summary.auto_rounds = setup.rounds == kAutoRounds;
      summary.settled = point_settled;
      // The first round's record lends its other fields, and only its text is replaced by the
      // summary of all the rounds.
      BuildRecord whole = records.front();
      whole.text = summary_record_line(records, series, summary);
      whole.text.pop_back();
      record = sweep_point_record(whole, sweep_name, k, points, series);
    }
    if (!setup.results.empty() &&
        !append_records(setup.results, record, "the record of point " + std::to_string(k))) {
      if ((stop = stop_signal_pending()) == 0) status = kRecordStatus;
      break;
    }
    shown.failure.clear();  // the report above names the array
    // Gives an index into measured, or -1 while the sweep must go on. A plan with a fixed end
    // always runs through its points.
    const int ended =
        setup.plan.open_end ? settled_sizes_end(measured, setup.plan.least_end_bytes) : -1;
    std::string progress =
        "point " + std::to_string(k) + " of " + (setup.plan.open_end ? "at most " : "") +
        std::to_string(points) + ", " + point_text(setup.sweep, point) +
        (rounds ? ", median of " + std::to_string(records.size()) + " rounds" : "") + ": " +
        rates_line(shown);
    // The last point and the one that ends the sweep have no time left to tell.
    if (k < points && ended < 0)
      progress += "; about " +
                  duration_text(sweep_seconds_left(moved, static_cast<size_t>(k), last_seconds,
                                                   last_trials, static_cast<int>(records.size()))) +
                  " left";
    if (!setup.quiet) say(progress);
    if (ended >= 0) {
      // The tolerance shown is the largest of the fixed one and the spreads of the two points
      // compared: where one spread is 0.07 and the others are lower, it reads 7 %. The index must
      // be at least 1, as the point before it is read too.
      char within[32];
      snprintf(within, sizeof within, "%.0f %%",
               100 * std::max({kSizesAgreeWithin, measured[static_cast<size_t>(ended) - 1].spread,
                               measured[static_cast<size_t>(ended)].spread}));
      end_reason = "the sizes end at " + bytes_text(point.plan.array_bytes) +
                   " of arrays: its rates and those of " +
                   bytes_text(measured[static_cast<size_t>(ended) - 1].arrays_bytes) +
                   " agree within " + within + ", at " + bytes_text(setup.plan.least_end_bytes) +
                   " of arrays or more";
      break;
    }
    // Reached only when the last point ran without the rates agreeing, as agreement has left the
    // loop above.
    if (setup.plan.open_end && k == points)
      end_reason = "the sizes end at " + bytes_text(point.plan.array_bytes) + " of arrays, " +
                   setup.plan.last_reason + ", before the rates of two sizes in a row agreed";
  }
  // Buffered lines may fail to reach the file only at fclose, so its result counts too. The file
  // is closed whatever the status, but a failure reported earlier is not replaced; standard output
  // is left open.
  if (csv != stdout && fclose(csv) != 0 && status == 0) {
    say("the CSV could not be written to " + csv_name + ": " + strerror(errno));
    status = kOutputStatus;
  }
  if (!end_reason.empty()) say(end_reason);
  if (setup.sweep == Sweep::sizes)
    for (const std::string& line : level_table(setup, measured, rounds)) say(line);
  if (rounds && !machines.empty()) {
    // This watch is never started; it only supplies the thread and processor counts, from the
    // first point, for judging the rounds of all the points together.
    const MachineWatch all(setup.plan.points.front().plan.processors,
                           setup.plan.points.front().threads);
    const MachineFigures figures = machine_figures(machines, all.threads(), all.processors());
    const Verdict verdict = points_verdict(verdicts);
    std::string evidence;
    for (const std::string& e : verdict.evidence) evidence += (evidence.empty() ? "" : "; ") + e;
    say("machine: " + machine_text(figures));
    say(std::string("verdict: ") + verdict_name(verdict.kind) + ": " + evidence);
  }
  const std::string plot_kind = sweep_name;
  // Built even when no picture is asked for or the sweep was stopped, since the command shown
  // after a stop uses the same arguments.
  std::vector<std::string> arguments = {"--kind",   plot_kind,
                                        "--output", setup.plot,
                                        "--title",  plot_title(setup, processor, vector, date)};
  // Cache sizes and streaming edges are places on a scale of bytes, so they are passed for a sweep
  // of sizes alone.
  if (setup.sweep == Sweep::sizes) {
    for (const std::string& line : setup.cache_lines) {
      arguments.push_back("--cache");
      arguments.push_back(line);
    }
    for (const std::string& line : edge_arguments(setup.plan.points.front().threads, vector)) {
      arguments.push_back("--edge");
      arguments.push_back(line);
    }
  }
  if (stop != 0) {
    say("stopped by " + signal_name(stop) + " after " + std::to_string(kept) + " of " +
        std::to_string(points) + " points; " +
        (setup.results.empty() ? "the CSV keeps them" : "the CSV and the records file keep them"));
    // The picture of the points kept can be drawn from the CSV's file, or the records'.
    if (!setup.plot.empty() && kept > 0)
      say_picture_command(setup.directory, arguments, setup.csv, setup.results);
  }

  // Points kept before a failure are still drawn, but not after a signal, where the command above
  // takes the picture's place. Drawing can itself be stopped, which sets stop for the return
  // below.
  if (!setup.plot.empty() && kept > 0 && stop == 0) {
    const int drawn = draw_picture(setup.directory, directory, arguments, setup.plot, rows, &stop);
    // The first failure decides the exit status; trouble with the picture counts only when nothing
    // failed before.
    if (status == 0) status = drawn;
  }
  // Comes after the drawing, which keeps its points and the script's output in this directory.
  remove_directory(directory);
  // A failure's status goes before a signal's when both are set.
  if (status != 0) return status;
  return stop != 0 ? kSignalStatusBase + stop : 0;
}
