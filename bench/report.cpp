/*
 * Registers benchmarks under names made from their table, subject, side and variant, runs them and
 * turns the results into Markdown tables. Add records an entry and registers its function under
 * the same name; the reporter stores what it measures by that name, and the tables find it again
 * by rebuilding the name from an entry. All entries must therefore be added before RunBenchmarks
 * starts. The tables are written once, when the runs are over, to the console and, if asked for,
 * to a file.
 */
#include "bench/report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include "bench/memory_probe.h"

namespace qlxbench {
namespace {

const char* TableName(Table table) {
    switch (table) {
        case Table::Save: return "save";
        case Table::Open: return "open";
        case Table::Kernels: return "kernels";
    }
    return "?";
}

// The one place that spells a name. Subject "16-bit join" at side 1024 in variant "kernel" becomes
// "kernels/16-bit/join/1024/kernel". Two entries that differ in none of the four parts would share
// a name and have their results mixed.
std::string NameOf(const Entry& entry) {
    std::string subject = entry.subject;
    std::replace(subject.begin(), subject.end(), ' ', '/');
    return std::string(TableName(entry.table)) + "/" + subject + "/" + std::to_string(entry.side) + "/" + entry.variant;
}

// Entries in registration order, which is the order of the tables' rows.
std::vector<std::pair<std::string, Entry>>& Entries() {
    static std::vector<std::pair<std::string, Entry>> entries;
    return entries;
}

// Documents are timed in wall time: the codec codes lossless images on threads of its own, whose
// work the benchmark thread's CPU time does not see. Kernels run on the benchmark thread alone.
bool WallTimed(const std::string& name) {
    for (const auto& [entryName, entry] : Entries())
        if (entryName == name) return entry.table != Table::Kernels;
    // A name that no entry carries counts as timed by CPU.
    return false;
}

struct Result {
    std::vector<double> seconds;  // per iteration, one value per repetition
    // Here and below, -1 means not measured, which Bytes prints as "n/a".
    double heapPeak = -1;
    double rssGrowth = -1;
    std::string error;
};

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Bytes(double bytes) {
    if (bytes < 0) return "n/a";
    // Exactly 1 MiB already takes the larger unit: 524288 bytes print as "512.0 KiB", 1048576 as
    // "1.0 MiB".
    if (bytes < 1024 * 1024) return Fixed(bytes / 1024, 1) + " KiB";
    return Fixed(bytes / (1024 * 1024), 1) + " MiB";
}

// Below 10 ms a second decimal is kept so that short times stay comparable: 0.00512 s gives
// "5.12", 0.0123 s gives "12.3".
std::string Milliseconds(double seconds) { return Fixed(seconds * 1e3, seconds < 0.01 ? 2 : 1); }

class TableReporter : public benchmark::ConsoleReporter {
public:
    // `preface` goes above the document tables; `path` names a file that receives the tables too
    // ("" for none).
    TableReporter(std::string preface, std::string path)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
          preface_(std::move(preface)),
          path_(std::move(path)) {}

    // Decides the exit status in RunBenchmarks. It stays true once any repetition has failed.
    bool failed() const { return failed_; }

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions the library also reports aggregates, which would otherwise be taken
            // for further measurements.
            if (run.run_type != Run::RT_Iteration) continue;
            Result& result = results_[run.run_name.function_name];
            if (run.error_occurred) {
                // One failed repetition spoils the whole result: Timed refuses a result with an
                // error even if other repetitions have left times in it.
                result.error = run.error_message;
                failed_ = true;
                continue;
            }
            double seconds = WallTimed(run.run_name.function_name) ? run.real_accumulated_time : run.cpu_accumulated_time;
            // The accumulated time covers all iterations of the repetition, so it is divided down
            // to one: 0.5 s over 10 iterations is stored as 0.05.
            if (run.iterations > 0) result.seconds.push_back(seconds / static_cast<double>(run.iterations));
            Keep(run, "heap_peak", result.heapPeak);
            Keep(run, "rss_growth", result.rssGrowth);
        }
    }

    // The library calls this after the last run, so the results are complete here.
    void Finalize() override {
        std::ostringstream documents;
        for (Table table : {Table::Save, Table::Open}) TimeTable(table, documents);
        MemoryTable(documents);
        std::ostringstream text;
        // The preface speaks of how big blocks are allocated, which concerns the document tables,
        // so a program with kernels alone prints none. Building those tables in a stream of their
        // own shows whether there are any.
        if (!documents.str().empty()) text << preface_ << documents.str();
        KernelTable(text);
        Failures(text);
        GetOutputStream() << "\n" << text.str();
        if (!path_.empty()) std::ofstream(path_) << text.str();
    }

private:
    static void Keep(const Run& run, const char* counter, double& most) {
        auto found = run.counters.find(counter);
        // Keeps the largest value over the repetitions. As the field starts at -1, a missing
        // counter or one of -1 leaves it unmeasured, while a counter of 0 counts as a real
        // measurement.
        if (found != run.counters.end()) most = std::max(most, found->second.value);
    }

    // The result of the entry of `table` for `subject` at `side` and `variant`, if it ran.
    const Result* Find(Table table, const std::string& subject, int32_t side, const std::string& variant) const {
        // Only the four fields that NameOf reads matter; the 0 fills the amount of work, which
        // plays no part in the name. An entry that a filter left out has no result and gives null.
        auto found = results_.find(NameOf(Entry{table, subject, side, variant, 0}));
        return found == results_.end() ? nullptr : &found->second;
    }

    // The precondition of Best, which would dereference the end of an empty list. The functions
    // below check it before they ask for a time.
    static bool Timed(const Result* result) { return result != nullptr && result->error.empty() && !result->seconds.empty(); }

    // The fastest repetition: on a shared machine, other work only ever adds time.
    static double Best(const Result* result) { return *std::min_element(result->seconds.begin(), result->seconds.end()); }

    static std::string Time(const Result* result) {
        // A dash means the variant did not run or left no time, while "failed" points to the
        // message listed under the tables.
        if (result == nullptr) return "-";
        if (!result->error.empty()) return "failed";
        return Timed(result) ? Milliseconds(Best(result)) : "-";
    }

    // The fastest repetitions are compared: 150 ms over 120 ms gives "1.250", the first variant
    // taking a quarter longer.
    static std::string Ratio(const Result* over, const Result* under) {
        if (!Timed(over) || !Timed(under)) return "-";
        return Fixed(Best(over) / Best(under), 3);
    }

    // How far the slowest repetition lies above the fastest.
    static std::string Spread(const Result* result) {
        if (!Timed(result)) return "-";
        double slowest = *std::max_element(result->seconds.begin(), result->seconds.end());
        // With 0.100 s as the fastest and 0.110 s as the slowest this is 10%. A single repetition
        // shows 0%, which then says nothing about noise.
        return Fixed((slowest / Best(result) - 1) * 100, 0) + "%";
    }

    // The field is passed as a pointer to member, so the heap and resident columns share the same
    // check and format.
    static std::string Memory(const Result* result, double Result::*field) {
        return Timed(result) ? Bytes(result->*field) : "-";
    }

    // The entries of `table` that name a row: one per subject and side.
    static std::vector<const Entry*> Rows(Table table, const char* variant) {
        std::vector<const Entry*> rows;
        for (const auto& [name, entry] : Entries())
            if (entry.table == table && entry.variant == variant) rows.push_back(&entry);
        return rows;
    }

    void TimeTable(Table table, std::ostream& out) const {
        std::vector<const Entry*> rows = Rows(table, "plug-in");
        if (rows.empty()) return;
        out << "### " << TableName(table) << "\n\n"
            << "| document | side | plug-in ms | codec ms | direct ms | plug-in ÷ codec | plug-in ÷ direct"
               " | plug-in MP/s | spread plug-in / codec |\n"
            << "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const Entry* entry : rows) {
            const Result* plugin = Find(table, entry->subject, entry->side, "plug-in");
            const Result* codec = Find(table, entry->subject, entry->side, "codec");
            const Result* direct = Find(table, entry->subject, entry->side, "direct");
            // Filtered out in all three variants, so there is nothing to show. If one of them ran,
            // the row stays, with dashes for the others.
            if (plugin == nullptr && codec == nullptr && direct == nullptr) continue;
            // For documents `work` is in megapixels, so dividing by seconds gives the column's
            // MP/s directly.
            std::string rate = Timed(plugin) ? Fixed(entry->work / Best(plugin), 1) : "-";
            out << "| " << entry->subject << " | " << entry->side << " | " << Time(plugin) << " | " << Time(codec)
                << " | " << Time(direct) << " | " << Ratio(plugin, codec) << " | " << Ratio(plugin, direct) << " | "
                << rate << " | " << Spread(plugin) << " / " << Spread(codec) << " |\n";
        }
        out << "\n";
    }

    void MemoryTable(std::ostream& out) const {
        // The save entries name the rows for opening too, whose results are looked up by the same
        // subject and side. A document registered only for opening would not be listed.
        std::vector<const Entry*> rows = Rows(Table::Save, "plug-in");
        if (rows.empty()) return;
        out << "### memory\n\n"
            << "| document | side | save: plug-in heap peak | save: plug-in RSS growth | save: codec RSS growth"
               " | open: plug-in heap peak | open: plug-in RSS growth | open: codec RSS growth"
               " | one row | one mask plane | one image |\n"
            << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
        for (const Entry* entry : rows) {
            const Result* save = Find(Table::Save, entry->subject, entry->side, "plug-in");
            const Result* saveCodec = Find(Table::Save, entry->subject, entry->side, "codec");
            const Result* open = Find(Table::Open, entry->subject, entry->side, "plug-in");
            const Result* openCodec = Find(Table::Open, entry->subject, entry->side, "codec");
            // The codec's results alone do not keep a row.
            if (save == nullptr && open == nullptr) continue;
            out << "| " << entry->subject << " | " << entry->side << " | " << Memory(save, &Result::heapPeak) << " | "
                << Memory(save, &Result::rssGrowth) << " | " << Memory(saveCodec, &Result::rssGrowth) << " | "
                << Memory(open, &Result::heapPeak) << " | " << Memory(open, &Result::rssGrowth) << " | "
                << Memory(openCodec, &Result::rssGrowth) << " | " << Bytes(entry->rowBytes) << " | "
                << (entry->maskBytes > 0 ? Bytes(entry->maskBytes) : "-") << " | " << Bytes(entry->imageBytes) << " |\n";
        }
        out << "\n";
    }

    void Failures(std::ostream& out) const {
        // Listed in order of name, as the map keeps them, not in order of registration.
        for (const auto& [name, result] : results_)
            if (!result.error.empty()) out << "- " << name << " failed: " << result.error << "\n";
    }

    void KernelTable(std::ostream& out) const {
        std::vector<const Entry*> rows = Rows(Table::Kernels, "kernel");
        if (rows.empty()) return;
        out << "### kernels\n\n"
            << "| kernel | side | kernel GB/s | memcpy GB/s | kernel ÷ memcpy bandwidth |\n"
            << "|---|---:|---:|---:|---:|\n";
        for (const Entry* entry : rows) {
            const Result* kernel = Find(Table::Kernels, entry->subject, entry->side, "kernel");
            const Result* copy = Find(Table::Kernels, entry->subject, entry->side, "memcpy");
            // Both times are needed for the ratio, so a kernel whose copy was filtered out or
            // failed gets no row.
            if (!Timed(kernel) || !Timed(copy)) continue;
            // For kernels `work` is in bytes. At side 2048 and 3 bytes per pixel it is 12582912,
            // so a pass of 1 ms comes to 12.58 GB/s.
            double kernelRate = entry->work / Best(kernel);
            double copyRate = entry->work / Best(copy);
            out << "| " << entry->subject << " | " << entry->side << " | " << Fixed(kernelRate / 1e9, 2) << " | "
                << Fixed(copyRate / 1e9, 2) << " | " << Fixed(kernelRate / copyRate, 2) << " |\n";
        }
        out << "\n";
    }

    std::string preface_;
    std::string path_;
    std::map<std::string, Result> results_;
    bool failed_ = false;
};

}  // namespace

// The entry is copied into the list, so a caller may change its variant and add it again, as the
// kernel benchmarks do. The returned benchmark lets the caller chain settings such as the time
// unit.
benchmark::internal::Benchmark* Add(const Entry& entry, std::function<void(benchmark::State&)> run) {
    std::string name = NameOf(entry);
    Entries().emplace_back(name, entry);
    return benchmark::RegisterBenchmark(name.c_str(), std::move(run));
}

// Takes `--name=value` out of the command line into `value`; true when it was there.
bool TakeFlag(int& argc, char** argv, const char* name, std::string& value) {
    // The "=" is part of what must match, so a longer flag that merely begins with the same name
    // is left alone.
    std::string prefix = std::string("--") + name + "=";
    bool found = false;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            // The last occurrence wins, and "--table=" with nothing behind it gives an empty
            // value.
            value = argv[i] + prefix.size();
            found = true;
        } else {
            // Closes the gaps in place. `kept` never runs ahead of `i`, so only slots already
            // looked at are overwritten: of program, --heap=reuse and one more flag, two remain,
            // in order.
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return found;
}

int RunBenchmarks(int argc, char** argv) {
    std::string table;
    std::string heap = "fresh";
    // Both flags must be gone before the library sees the command line, because
    // ReportUnrecognizedArguments below would reject them.
    TakeFlag(argc, argv, "table", table);
    TakeFlag(argc, argv, "heap", heap);
    std::string preface;
    if (heap == "fresh") {
        // Comes before the runs so that the buffers they allocate already follow the new
        // thresholds.
        MapLargeAllocations();
        preface = "Big blocks (512 KiB and more) take fresh pages each time, as from the host's heap (--heap=fresh).\n\n";
    } else if (heap == "reuse") {
        preface = "Freed memory is kept and reused, as the C library's allocator does by itself (--heap=reuse).\n\n";
    } else {
        std::fprintf(stderr, "--heap: have '%s', want fresh or reuse\n", heap.c_str());
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    // Status 2 stands for a bad command line, whereas 1 at the end means that a benchmark failed.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    TableReporter reporter(preface, table);
    // Passing the reporter replaces the library's console output with this one, and its Finalize
    // writes the tables before the call returns, so `failed` is settled afterwards.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed() ? 1 : 0;
}

}  // namespace qlxbench
