// SPDX-License-Identifier: MIT
// The latency commands' loop: the chase's buffer made and timed on a thread bound to its
// processor, the streaming team on theirs, the machine watched around each round, and each
// point shown, written and recorded as it ends.
#include "latency.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "build_run.h"  // start_build_runs, series_name, append_records, kSampleSeconds
#include "chase.h"
#include "child_process.h"
#include "machine_watch.h"
#include "mapped_memory.h"
#include "messages.h"
#include "output_files.h"  // show, write_line
#include "platform/platform.h"
#include "rounds.h"  // kMinAutoRounds
#include "sweep.h"   // the picture, cache_line_argument
#include "sweep_plan.h"
#include "traffic.h"

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);

// The stop flag that the measuring threads read, and the signal that raised it.
struct Stop {
  std::atomic<bool> flag{false};
  int signal = 0;
};

// Asks for a stop signal and raises the flag when one came.
void poll_stop(Stop* stop) {
  if (stop->signal != 0) return;
  if (const int s = stop_signal_pending()) {
    stop->signal = s;
    stop->flag.store(true);
  }
}

// Runs job on a new thread bound to processor and waits for its end, polling the stop
// signals and calling sample every kSampleSeconds; false when the thread cannot be bound.
bool run_bound(int processor, const std::function<void()>& job, Stop* stop,
               const std::function<void()>& sample) {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool bound = false;
  std::thread thread([&] {
    bound = platform_bind_current_thread(processor);
    if (bound) job();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    ended.notify_one();
  });
  const auto period = std::chrono::duration<double>(kSampleSeconds);
  auto next_sample = std::chrono::steady_clock::now() + period;
  std::unique_lock<std::mutex> lock(mutex);
  while (!done) {
    ended.wait_for(lock, kPoll);
    if (done) break;
    lock.unlock();
    poll_stop(stop);
    if (std::chrono::steady_clock::now() >= next_sample) {
      sample();
      next_sample += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
    }
    lock.lock();
  }
  lock.unlock();
  thread.join();
  return bound;
}

// One streaming thread of loaded-latency: its processor, its block and its count of lines,
// alone on its cache line, as every thread writes its own all the time.
struct Streamer {
  int processor = 0;
  MappedMemory memory;
  TrafficBlock block;
  alignas(64) std::atomic<uint64_t> lines{0};
  std::string error;  // why it could not start
  std::thread thread;
};

// The streaming team: started, each thread bound, its block made on its own node, then all
// streaming together at the pause of the moment until stop.
class StreamingTeam {
 public:
  StreamingTeam(const LatencyPlan& plan) : plan_(plan) {}
  ~StreamingTeam() { end(); }

  // Starts the team and waits until every thread has its block; false with a line said when
  // one cannot, or when a stop signal came (stop->signal).
  bool start(Stop* stop) {
    for (int p : plan_.team) {
      streamers_.push_back(std::make_unique<Streamer>());
      streamers_.back()->processor = p;
    }
    for (auto& s : streamers_) {
      Streamer* streamer = s.get();
      streamer->thread = std::thread([this, streamer] { stream(streamer); });
    }
    while (ready_.load() < static_cast<int>(streamers_.size())) {
      std::this_thread::sleep_for(kPoll);
      poll_stop(stop);
      if (stop->flag.load()) return false;
    }
    for (auto& s : streamers_)
      if (!s->error.empty()) {
        say(s->error);
        return false;
      }
    go_.store(true);
    return true;
  }

  void set_pause(uint32_t cycles) { pause_.store(cycles); }

  // The bytes the team has moved so far, counted as the benchmark counts them.
  double bytes() const {
    uint64_t lines = 0;
    for (const auto& s : streamers_) lines += s->lines.load(std::memory_order_relaxed);
    return static_cast<double>(lines) * kTrafficLineElements *
           traffic_bytes_per_element(plan_.traffic);
  }

  void end() {
    stop_.store(true);
    go_.store(true);
    for (auto& s : streamers_)
      if (s->thread.joinable()) s->thread.join();
  }

 private:
  void stream(Streamer* s) {
    if (!platform_bind_current_thread(s->processor)) {
      s->error =
          "a streaming thread could not be bound to processor " + std::to_string(s->processor);
    } else {
      const int arrays = traffic_arrays(plan_.traffic);
      const size_t bytes = static_cast<size_t>(plan_.block_elements) * sizeof(double);
      std::string why;
      if (!s->memory.map(bytes * static_cast<size_t>(arrays), true, &why)) {
        s->error = "the block of the streaming thread on processor " +
                   std::to_string(s->processor) + " could not be mapped: " + why;
      } else {
        char* base = static_cast<char*>(s->memory.data());
        s->block.a = reinterpret_cast<double*>(base);
        if (arrays > 1) s->block.c = reinterpret_cast<double*>(base + bytes);
        if (arrays > 2) s->block.b = reinterpret_cast<double*>(base + 2 * bytes);
        s->block.elements = static_cast<size_t>(plan_.block_elements);
        fill_traffic_block(s->block);
      }
    }
    ready_.fetch_add(1);
    if (!s->error.empty()) return;
    while (!go_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!stop_.load()) stream_traffic(plan_.traffic, s->block, pause_, stop_, &s->lines);
  }

  const LatencyPlan& plan_;
  std::vector<std::unique_ptr<Streamer>> streamers_;
  std::atomic<int> ready_{0};
  std::atomic<bool> go_{false};
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> pause_{0};
};

// The chase's buffer, made on the chase's processor.
struct ChaseBuffer {
  MappedMemory memory;
  const void* cursor = nullptr;
  double huge_share = -1;
  std::string error;
};

void make_chase_buffer(uint64_t bytes, bool small_pages, ChaseBuffer* buffer) {
  const size_t lines = static_cast<size_t>(bytes / kChaseLineBytes);
  std::string why;
  if (!buffer->memory.map(static_cast<size_t>(bytes), !small_pages, &why)) {
    buffer->error = "the chase's buffer of " + bytes_text(bytes) + " could not be mapped: " + why;
    return;
  }
  // One seed for every size: a size's cycle is the same in every run. The successors take
  // 4 bytes a line while the cycle is made, within the memory room the plan checked, yet the
  // system may still refuse them.
  try {
    link_chase_lines(buffer->memory.data(), chase_cycle(lines, 0x6b6f72766578u));
  } catch (const std::bad_alloc&) {
    buffer->error = "the chase's cycle of " + std::to_string(lines) +
                    " lines could not be made: " + strerror(ENOMEM);
    return;
  }
  buffer->cursor = buffer->memory.data();
  buffer->huge_share = huge_page_share(buffer->memory.data(), static_cast<size_t>(bytes));
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  char text[32] = "";
  if (const std::tm* utc = std::gmtime(&now))
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
  return text;
}

// "each point: the best of 5 passes of 0.1 s" or the median of its rounds.
std::string point_meaning(const LatencySetup& setup) {
  char passes[96];
  snprintf(passes, sizeof passes,
           setup.plan.command == Latency::loaded ? "the mean of %d passes of at least %.1f s"
                                                 : "the best of %d passes of at least %.1f s",
           kLatencyPasses, kLatencyPassSeconds);
  if (setup.rounds == 1) return std::string("each point: ") + passes;
  const std::string rounds =
      setup.rounds == kAutoRounds
          ? "its rounds (until settled, at most " + std::to_string(setup.max_rounds) + ")"
          : std::to_string(setup.rounds) + " rounds";
  return "each point: the median of " + rounds + ", each " + passes +
         ", and the interval of the median";
}

std::string picture_title(const LatencySetup& setup, const LatencyFacts& facts) {
  const LatencyPlan& plan = setup.plan;
  std::string title;
  if (plan.command == Latency::loaded)
    title = "korvex loaded-latency on " + facts.host + ", " + facts.time_utc.substr(0, 10) +
            ": the chase on processor " + std::to_string(plan.processor) + " over " +
            bytes_text(plan.chase_bytes) + (plan.small_pages ? " (4 KiB pages)" : "") + ", " +
            std::to_string(plan.team.size()) + " threads streaming " + traffic_name(plan.traffic) +
            " traffic";
  else
    title = "korvex latency on " + facts.host + ", " + facts.time_utc.substr(0, 10) +
            ", processor " + std::to_string(plan.processor) + ", " +
            (plan.small_pages ? "4 KiB pages" : "huge pages");
  if (!facts.processor_brand.empty()) title += "\\n" + facts.processor_brand;
  return title + "\\n" + point_meaning(setup);
}

// Whether a point needs another round: --rounds N until N, auto until its interval has
// settled (after kMinAutoRounds at least) or max_rounds.
bool another_round(const LatencySetup& setup, const PointFigures& f) {
  const int done = static_cast<int>(f.ns.size());
  if (setup.rounds != kAutoRounds) return done < setup.rounds;
  if (done >= setup.max_rounds) return false;
  if (done < kMinAutoRounds) return true;
  PointFigures now = f;
  summarise_point(&now);
  const bool settled =
      interval_settled(now.latency) && (f.mb_s.empty() || interval_settled(now.bandwidth));
  return !settled;
}

const char* point_noun(const LatencyPlan& plan, int n) {
  if (plan.command == Latency::loaded) return n == 1 ? "level" : "levels";
  return n == 1 ? "size" : "sizes";
}

// A point as the verdict names it: "size 32 KiB", "pause 64 cycles".
std::string point_name(const LatencyPlan& plan, int k) {
  const size_t at = static_cast<size_t>(k);
  if (plan.command == Latency::loaded)
    return "pause " + std::to_string(plan.pauses[at]) + " cycles";
  return "size " + bytes_text(plan.sizes[at]);
}

}  // namespace

int run_latency(const LatencySetup& setup) {
  const LatencyPlan& plan = setup.plan;
  const bool loaded = plan.command == Latency::loaded;
  const std::string refused = picture_refusal(setup.plot, setup.csv);
  if (!refused.empty()) {
    say(refused);
    return kOutputStatus;
  }
  std::string directory;
  if (!start_build_runs(&directory)) return kCannotRunStatus;
  Stop stop;
  if (!setup.plot.empty() &&
      !run_plot_script(setup.directory, directory, {"--check", setup.plot}, &stop.signal)) {
    remove_directory(directory);
    return stop.signal != 0 ? kSignalStatusBase + stop.signal : kOutputStatus;
  }
  FILE* csv = nullptr;
  if (!setup.csv.empty() && (csv = fopen(setup.csv.c_str(), "w")) == nullptr) {
    say("the CSV could not be written to " + escaped_text(setup.csv) + ": " + strerror(errno));
    remove_directory(directory);
    return kOutputStatus;
  }
  int status = 0;
  if (csv != nullptr && !write_line(csv, latency_csv_header(plan.command))) {
    say("the CSV could not be written to " + escaped_text(setup.csv) + ": " + strerror(errno));
    status = kOutputStatus;
  }

  say(plan.summary);
  for (const std::string& warning : plan.warnings) say(warning);
  if (!plan.small_pages && transparent_huge_pages_mode() == "never")
    say("warning: transparent huge pages are off (never in "
        "/sys/kernel/mm/transparent_hugepage/enabled): the chase's buffers have small pages");

  LatencyFacts facts;
  facts.time_utc = utc_now();
  char text[256];
  platform_host_name(text, sizeof text);
  facts.host = text;
  platform_os_text(text, sizeof text);
  facts.os = text;
  platform_processor_brand(text, sizeof text);
  facts.processor_brand = text;
  facts.series = series_name();

  const bool rounds = setup.rounds != 1;
  std::vector<int> measured = {plan.processor};
  measured.insert(measured.end(), plan.team.begin(), plan.team.end());
  MachineWatch watch(measured, static_cast<int>(measured.size()));
  std::vector<RoundMachine> machines;
  std::vector<PointFigures> kept;
  std::vector<std::pair<std::string, Verdict>> verdicts;       // each point's, with rounds
  std::string rows = latency_csv_header(plan.command) + "\n";  // the points, for the picture
  const int points = plan.points();
  bool recording = !setup.results.empty();
  bool warned_pages = false;
  ChasePasses passes;
  passes.passes = kLatencyPasses;
  passes.pass_seconds = kLatencyPassSeconds;

  StreamingTeam team(plan);
  ChaseBuffer loaded_buffer;
  auto sample = [&watch] { watch.sample(); };
  if (loaded && status == 0) {
    facts.pause_hz = pause_rate(0.05);
    char rate[96];
    snprintf(rate, sizeof rate, "the pauses' cycles run at %.2f GHz here", facts.pause_hz / 1e9);
    say(rate);
    if (!team.start(&stop)) {
      if (stop.signal == 0) status = kCannotRunStatus;
    } else if (!run_bound(
                   plan.processor,
                   [&] { make_chase_buffer(plan.chase_bytes, plan.small_pages, &loaded_buffer); },
                   &stop, [] {})) {
      say("the chase could not be bound to processor " + std::to_string(plan.processor));
      status = kCannotRunStatus;
    } else if (!loaded_buffer.error.empty()) {
      say(loaded_buffer.error);
      status = kCannotRunStatus;
    }
  }
  if (status == 0) show(latency_table_head(plan, rounds) + "\n");

  for (int k = 0; k < points && status == 0 && stop.signal == 0; ++k) {
    ChaseBuffer idle_buffer;
    ChaseBuffer* buffer = &loaded_buffer;
    if (loaded) {
      team.set_pause(plan.pauses[static_cast<size_t>(k)]);
    } else {
      buffer = &idle_buffer;
      if (!run_bound(
              plan.processor,
              [&] {
                make_chase_buffer(plan.sizes[static_cast<size_t>(k)], plan.small_pages, buffer);
              },
              &stop, [] {})) {
        say("the chase could not be bound to processor " + std::to_string(plan.processor));
        status = kCannotRunStatus;
        break;
      }
      if (!buffer->error.empty()) {
        say(buffer->error);
        status = kCannotRunStatus;
        break;
      }
    }
    if (stop.signal != 0) break;
    if (!warned_pages && !plan.small_pages && buffer->huge_share >= 0 && buffer->huge_share < 0.9) {
      char share[32];
      snprintf(share, sizeof share, "%.0f %%", 100 * buffer->huge_share);
      say(std::string("warning: only ") + share + " of the chase's buffer of " +
          bytes_text(loaded ? plan.chase_bytes : plan.sizes[static_cast<size_t>(k)]) +
          " is on huge pages");
      warned_pages = true;
    }
    PointFigures figures;
    figures.huge_share = buffer->huge_share;
    std::vector<RoundMachine> point_machines;
    while (another_round(setup, figures)) {
      ChaseTiming timing;
      watch.start();
      std::function<double()> hook;
      if (loaded) hook = [&team] { return team.bytes(); };
      const bool bound = run_bound(
          plan.processor, [&] { timing = time_chase(&buffer->cursor, passes, stop.flag, hook); },
          &stop, sample);
      const RoundMachine machine = watch.finish();
      if (!bound) {
        say("the chase could not be bound to processor " + std::to_string(plan.processor));
        status = kCannotRunStatus;
        break;
      }
      if (timing.stopped || stop.signal != 0) break;
      // Idle, the best pass is the chase alone; under load the passes go together, their
      // latency and the team's bandwidth over the same time: the best pass would pick the
      // moment the team streamed least.
      figures.ns.push_back(loaded ? timing.total_seconds * 1e9 /
                                        static_cast<double>(timing.total_loads)
                                  : timing.ns);
      if (loaded) figures.mb_s.push_back(timing.total_hook_value / timing.total_seconds / 1e6);
      figures.loads = timing.loads;
      point_machines.push_back(machine);
    }
    if (stop.signal != 0 || status != 0) break;
    summarise_point(&figures);
    machines.insert(machines.end(), point_machines.begin(), point_machines.end());
    show(latency_table_row(plan, k, figures, rounds) + "\n");
    const std::string row = latency_csv_line(plan, k, figures);
    rows += row + "\n";
    if (csv != nullptr && !write_line(csv, row)) {
      say("the CSV could not be written to " + escaped_text(setup.csv) + ": " + strerror(errno));
      status = kOutputStatus;
    }
    kept.push_back(figures);
    Verdict verdict;
    if (rounds) {
      verdict =
          machine_verdict(point_series(figures, loaded),
                          machine_figures(point_machines, watch.threads(), watch.processors()));
      verdicts.emplace_back(point_name(plan, k), verdict);
    }
    if (recording &&
        !append_records(setup.results,
                        latency_record_line(plan, facts, k, figures, rounds ? &verdict : nullptr),
                        "the record of point " + std::to_string(k + 1))) {
      recording = false;
      poll_stop(&stop);
      if (stop.signal == 0) status = kRecordStatus;
    }
  }
  team.end();
  poll_stop(&stop);

  if (!loaded)
    for (const std::string& line : latency_level_lines(plan, kept)) show(line + "\n");
  if (rounds && !kept.empty()) {
    int settled = 0;
    for (const PointFigures& f : kept)
      if (interval_settled(f.latency) && (!loaded || interval_settled(f.bandwidth))) ++settled;
    const MachineFigures figures = machine_figures(machines, watch.threads(), watch.processors());
    std::string text = "Machine: " + machine_text(figures) + "\n";
    if (setup.rounds == kAutoRounds)
      text += std::to_string(settled) + " of " + std::to_string(kept.size()) + " " +
              point_noun(plan, static_cast<int>(kept.size())) +
              " settled within 1 % of their median\n";
    const Verdict verdict = points_verdict(verdicts);
    std::string evidence;
    for (const std::string& e : verdict.evidence) evidence += (evidence.empty() ? "" : "; ") + e;
    show(text + "Verdict: " + verdict_name(verdict.kind) + ": " + evidence + "\n");
  }
  if (csv != nullptr && fclose(csv) != 0 && status == 0) {
    say("the CSV could not be written to " + escaped_text(setup.csv) + ": " + strerror(errno));
    status = kOutputStatus;
  }
  const int kept_points = static_cast<int>(kept.size());
  if (stop.signal != 0) {
    say("stopped by " + signal_name(stop.signal) + " after " + std::to_string(kept_points) +
        " of " + std::to_string(points) + " " + point_noun(plan, points) + "; " +
        (setup.csv.empty() && setup.results.empty() ? "the table keeps them"
         : setup.results.empty()                    ? "the table and the CSV keep them"
         : setup.csv.empty()                        ? "the table and the records file keep them"
                             : "the table, the CSV and the records file keep them"));
  }
  std::vector<std::string> arguments = {"--kind",   loaded ? "loaded" : "latency",
                                        "--output", setup.plot,
                                        "--title",  picture_title(setup, facts)};
  if (!loaded)
    for (const CacheLevel& l : plan.levels) {
      arguments.push_back("--cache");
      arguments.push_back(cache_line_argument(l.level, 1, l.total_bytes, l.total_bytes));
    }
  // The picture of the points kept can be drawn from the CSV's file, or the records'.
  if (stop.signal != 0 && !setup.plot.empty() && kept_points > 0)
    say_picture_command(setup.directory, arguments, setup.csv, setup.results);
  if (!setup.plot.empty() && kept_points > 0 && stop.signal == 0) {
    const int drawn =
        draw_picture(setup.directory, directory, arguments, setup.plot, rows, &stop.signal);
    if (status == 0) status = drawn;
  }
  remove_directory(directory);
  show("");
  if (standard_output_error() != 0) {
    say(std::string("the table could not be written: ") + strerror(standard_output_error()));
    if (status == 0 && stop.signal == 0) status = kOutputStatus;
  }
  if (status != 0) return status;
  return stop.signal != 0 ? kSignalStatusBase + stop.signal : 0;
}
