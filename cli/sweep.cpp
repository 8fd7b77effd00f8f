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

#include "build_run.h"
#include "messages.h"
#include "output_files.h"
#include "platform/platform.h"  // platform_append_to_file, platform_host_name
#include "round_records.h"

namespace {

// "1 thread", "4 threads".
std::string threads_text(int threads) {
  return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

// What the point is: "4 threads", "2896 elements (67.9 KiB of arrays)".
std::string point_text(Sweep sweep, const SweepPoint& p) {
  if (sweep == Sweep::threads) return threads_text(p.threads);
  return std::to_string(p.array_size) + " elements (" + bytes_text(p.plan.array_bytes) +
         " of arrays)";
}

// The work of a point, to which its time is taken as growing: its arrays for a sweep of
// sizes; the points of a sweep of threads all move the same arrays.
std::vector<double> point_weights(const SweepSetup& setup) {
  std::vector<double> weights;
  for (const SweepPoint& p : setup.plan.points)
    weights.push_back(setup.sweep == Sweep::sizes ? static_cast<double>(p.plan.array_bytes) : 1.0);
  return weights;
}

// Writes one whole line to out and flushes it; false with errno set when it fails.
bool write_line(FILE* out, const std::string& line) {
  errno = 0;
  const std::string text = line + "\n";
  if (fwrite(text.data(), 1, text.size(), out) == text.size() && fflush(out) == 0) return true;
  if (errno == 0) errno = EIO;
  return false;
}

// The picture's title: the build, and the team or the arrays, on this host.
std::string plot_title(const SweepSetup& setup, const std::string& processor) {
  const SweepPoint& first = setup.plan.points.front();
  char host[256];
  platform_host_name(host, sizeof host);
  std::string title = first.plan.program + " on " + host;
  if (setup.sweep == Sweep::threads)
    title += ", arrays of " + std::to_string(first.array_size) + " elements (" +
             bytes_text(first.plan.array_bytes) + " together), stride " +
             std::to_string(setup.stride);
  else title += ", " + threads_text(first.threads);
  return processor.empty() ? title : title + "\n" + processor;
}

// Runs the picture's script with the arguments; false, with what it said shown, when it
// could not be run or did not end with status 0. *stop: a stop signal that came meanwhile.
bool run_plot_script(const SweepSetup& setup, const std::string& private_directory,
                     const std::vector<std::string>& arguments, int* stop) {
  const std::string script = setup.directory + kSweepPlotScript;
  const std::string out = private_directory + "/plot.out";
  const std::string err = private_directory + "/plot.err";
  const ChildOutcome child = run_child(
      script, out, err, kSampleSeconds, [](int) {}, arguments);
  const std::string said = file_text(err) + file_text(out);
  remove_files({out, err});
  if (child.start_error != 0) {
    say("--plot cannot run " + escaped_text(script) + ": " + strerror(child.start_error));
    return false;
  }
  *stop = child.stop_signal;
  if (child.exited && child.status == 0) return true;
  fputs(said.c_str(), stderr);
  if (child.stop_signal == 0 && said.empty())
    say(std::string(kSweepPlotScript) + " ended with " + status_text(child));
  return false;
}

}  // namespace

std::string cache_line_argument(int level, int count, uint64_t each_bytes, uint64_t total_bytes) {
  std::string label = "L" + std::to_string(level) + " ";
  label += count > 1 && each_bytes != 0
               ? std::to_string(count) + " \u00d7 " + bytes_text(each_bytes)
               : bytes_text(total_bytes);
  return label + "=" + std::to_string(total_bytes);
}

int run_sweep(const SweepSetup& setup) {
  // The picture is drawn after the last point, hours later for a sweep of sizes: where it
  // cannot be written, that is said before anything runs, as for the CSV.
  if (!setup.plot.empty()) {
    const std::string reason = unwritable_reason(setup.plot);
    if (!reason.empty()) {
      say("the picture could not be written to " + escaped_text(setup.plot) + ": " + reason);
      return kOutputStatus;
    }
    if (!setup.csv.empty() && same_file(setup.plot, setup.csv)) {
      say("--plot and --csv name the same file, " + escaped_text(setup.plot) +
          ": the picture would replace the CSV");
      return kOutputStatus;
    }
  }
  std::string directory, error;
  if (!start_build_runs(&directory)) return kCannotRunStatus;
  int stop = 0;
  // A picture that cannot be drawn (no matplotlib) is said before anything is measured.
  if (!setup.plot.empty() && !run_plot_script(setup, directory, {"--check", setup.plot}, &stop)) {
    remove_directory(directory);
    return stop != 0 ? kSignalStatusBase + stop : kOutputStatus;
  }
  FILE* csv = stdout;
  if (!setup.csv.empty() && (csv = fopen(setup.csv.c_str(), "w")) == nullptr) {
    say("the CSV could not be written to " + escaped_text(setup.csv) + ": " + strerror(errno));
    remove_directory(directory);
    return kOutputStatus;
  }
  const std::string csv_name = setup.csv.empty() ? "standard output" : escaped_text(setup.csv);
  int status = 0;
  if (!write_line(csv, sweep_csv_header())) {
    say("the CSV could not be written to " + csv_name + ": " + strerror(errno));
    status = kOutputStatus;
  }

  if (!setup.quiet) say(setup.plan.summary);
  for (const std::string& warning : setup.plan.warnings) say(warning);
  const std::string series = series_name();
  const char* sweep_name = setup.sweep == Sweep::threads ? "threads" : "sizes";
  const std::vector<double> weights = point_weights(setup);
  const int points = static_cast<int>(setup.plan.points.size());
  std::vector<double> seconds;
  std::string rows = sweep_csv_header() + "\n";  // the points kept, for the picture
  std::string processor;
  std::string shown_messages;
  int kept = 0;
  BuildRunner runner(directory, "point", stderr);
  for (int k = 1; k <= points && status == 0; ++k) {
    if ((stop = stop_signal_pending()) != 0) break;
    const SweepPoint& point = setup.plan.points[static_cast<size_t>(k - 1)];
    for (const auto& variable : point.plan.environment)
      setenv(variable.first.c_str(), variable.second.c_str(), 1);
    const BuildOutcome run = runner.run(setup.directory + point.plan.program, k);
    seconds.push_back(run.child.wall_seconds);
    if (!run.ok()) {
      status = run.status;
      stop = run.stop;
      break;
    }
    const BuildRecord& record = run.record;
    if (!record.validated) fputs(run.report.c_str(), stderr);
    const std::string row = sweep_csv_line(k, point, setup.stride, record.rates_mb_s,
                                           record.validated, record_text_field(record, "vector"));
    if (!write_line(csv, row)) {
      say("the CSV could not be written to " + csv_name + ": " + strerror(errno));
      status = kOutputStatus;
      break;
    }
    rows += row + "\n";
    ++kept;
    if (processor.empty()) processor = record_text_field(record, "processor");
    if (!setup.results.empty() &&
        !append_records(setup.results, sweep_point_record(record, sweep_name, k, points, series),
                        "the record of point " + std::to_string(k))) {
      if ((stop = stop_signal_pending()) == 0) status = kRecordStatus;
      break;
    }
    BuildRecord shown = record;
    shown.failure.clear();  // the report above names the array
    std::string progress = "point " + std::to_string(k) + " of " + std::to_string(points) + ", " +
                           point_text(setup.sweep, point) + ": " + rates_line(shown);
    if (k < points)
      progress += "; about " + duration_text(sweep_seconds_left(weights, seconds)) + " left";
    if (!setup.quiet) say(progress);
  }
  if (csv != stdout && fclose(csv) != 0 && status == 0) {
    say("the CSV could not be written to " + csv_name + ": " + strerror(errno));
    status = kOutputStatus;
  }
  if (stop != 0)
    say("stopped by " + signal_name(stop) + " after " + std::to_string(kept) + " of " +
        std::to_string(points) + " points; " +
        (setup.results.empty() ? "the CSV keeps them" : "the CSV and the records file keep them"));

  if (!setup.plot.empty() && kept > 0 && stop == 0) {
    const std::string rows_path = directory + "/points.csv";
    char reason[256];
    std::vector<std::string> arguments = {
        "--kind",   sweep_name, "--csv",   rows_path,
        "--output", setup.plot, "--title", plot_title(setup, processor)};
    if (setup.sweep == Sweep::sizes)
      for (const std::string& line : setup.cache_lines) {
        arguments.push_back("--cache");
        arguments.push_back(line);
      }
    if (!platform_append_to_file(rows_path.c_str(), rows.data(), rows.size(), reason,
                                 sizeof reason)) {
      say(std::string("the points for the picture could not be written: ") + reason);
      if (status == 0) status = kOutputStatus;
    } else if (!run_plot_script(setup, directory, arguments, &stop) && status == 0 && stop == 0) {
      status = kOutputStatus;
    } else if (stop == 0) {
      say("the picture is in " + escaped_text(setup.plot));
    }
    remove_files({rows_path});
  }
  remove_directory(directory);
  if (status != 0) return status;
  return stop != 0 ? kSignalStatusBase + stop : 0;
}
