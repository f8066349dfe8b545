/*
 * Reads an airplay log and prints its plays with totals per track and per stream, as text, JSON or
 * CSV. Run turns the options into one filter, uses it for every query so that the list and the
 * totals cover the same selection, and closes the queries off before a printer starts. The
 * printers are static and work on the fetched vectors alone. Bad options are reported before the
 * log is opened.
 */
#include <cstdio>
#include <optional>
#include <string>

#include <mirel/catalog/PlaysLog.h>

#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "../output/Records.h"
#include "../results/CatalogAccess.h"
#include "../results/CatalogJson.h"
#include "Command.h"
#include "CommandOptions.h"
#include "WallClock.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Lists the plays in the airplay log PLAYS.db that mirel monitor --log writes,\n"
    "by start time: start and end (UTC), duration, stream, track, score; then\n"
    "per track and per stream how often it was played and for how long. With\n"
    "--from and --to only the plays that overlap that window are taken, and\n"
    "the totals count only their time inside it. A time T is seconds since 1970\n"
    "or a UTC date and time: 2027-01-03, 2027-01-03T07:12, 2027-01-03 07:12:30.5.\n"
    "The log may be read while a monitor writes it.\n";

char const kExitStatus[] =
    "Exit status: 0 listed (also when no play matches), 2 bad command line, 3 the\n"
    "log is missing or could not be read, 4 standard output could not be written.\n";

// A CSV field, quoted when it holds a separator, a quote or a line break.
std::string CsvField(std::string const& text) {
  // A field with none of these characters is returned unchanged, and so is an empty one.
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  // Quotes inside the field are doubled: a"b,c becomes "a""b,c".
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

class PlaysCommand : public Command {
 public:
  PlaysCommand()
      : Command({"plays", "PLAYS.db", "the airplay log of mirel monitor: plays and their totals",
                 {"[options] PLAYS.db"}, kAbout, kExitStatus}) {}

  void Declare(CLI::App& app) override {
    char const kChoose[] = "Which plays";
    // CLI11 keeps a reference to each bound member and fills it while parsing, so this object must
    // outlive the parse. An option that is not given leaves its optional empty, which Filter
    // passes on as no condition.
    app.add_option("--from", from_, "plays that end after T")->type_name("T")->group(kChoose);
    app.add_option("--to", to_, "plays that start before T")->type_name("T")->group(kChoose);
    app.add_option("--stream", stream_, "plays on stream S only")->type_name("S")->group(kChoose);
    app.add_option("--track", track_, "plays of track T only")->type_name("T")->group(kChoose);
    char const kOutput[] = "Output";
    // The pointer is kept so that --csv can exclude this flag; CLI11 then refuses the two together
    // in either order.
    auto* json = app.add_flag("--json", json_,
                              "one JSON object: {\"plays\": [{\"stream\", \"track\",\n"
                              "\"source\", \"start\", \"end\", \"duration\", \"offset\",\n"
                              "\"speed\", \"score\"}], \"tracks\": [{\"track\", \"plays\",\n"
                              "\"seconds\"}], \"streams\": [{\"stream\", \"plays\",\n"
                              "\"seconds\"}]}")
                     ->group(kOutput);
    app.add_flag("--csv", csv_,
                 "the plays as CSV with a header line (stream, track,\n"
                 "source, start, end, duration, offset, speed, score)")
        ->excludes(json)
        ->group(kOutput);
    app.add_flag("--summary", summary_, "only the totals (with --csv: kind, name, plays,\nseconds)")
        ->group(kOutput);
    AddHelpOption(app);
    TakeArguments(app);
  }

  int Run() override {
    if (Arguments().size() != 1) FailUsage("name one plays log");
    // Built before the log is opened, so a bad time is a usage error even when the log is missing
    // too.
    catalog::PlayFilter const filter = Filter();
    std::unique_ptr<catalog::PlaysLog> log;
    // Declared outside the try block, because the printers use them after it; the block covers
    // just the calls that work on the log.
    std::vector<catalog::Play> plays;
    std::vector<catalog::PlayTotal> tracks;
    std::vector<catalog::PlayTotal> streams;
    try {
      // The monitor passes true here for a log it may create; this command passes false, as a
      // missing log is an error to report.
      log = catalog::PlaysLog::Open(Arguments()[0], false);
      // With --summary the list stays empty, and the printers need no flag of their own: text
      // leaves out the list, JSON prints an empty "plays" array.
      if (!summary_) plays = log->Find(filter);
      tracks = log->TotalsByTrack(filter);
      streams = log->TotalsByStream(filter);
    } catch (catalog::CatalogError const& error) {
      // Every catalog error ends with the input status here, whether it came from opening the log
      // or from a query.
      throw ToolError(kExitInput, error.what());
    }
    if (json_) {
      PrintJson(plays, tracks, streams);
    } else if (csv_) {
      // CSV output holds one table with one header, so it is either the plays or the totals; text
      // and JSON give both.
      if (summary_) {
        PrintCsvTotals(tracks, streams);
      } else {
        PrintCsv(plays);
      }
    } else {
      PrintText(plays, tracks, streams);
    }
    FinishStandardOutput();
    return kExitOk;
  }

 private:
  // Tells an absent option (no bound) from an unreadable one (usage error). The option's name is
  // passed in so that the message can say which of the two times was wrong.
  static std::optional<double> Time(std::optional<std::string> const& text, char const* option) {
    if (!text) return std::nullopt;
    std::optional<double> const time = ParseWallTime(*text);
    if (!time)
      FailUsage(std::string(option) + " takes seconds since 1970 or a UTC date and time, not '" +
                *text + "'");
    return time;
  }

  catalog::PlayFilter Filter() const {
    catalog::PlayFilter filter;
    filter.from = Time(from_, "--from");
    filter.to = Time(to_, "--to");
    filter.stream = stream_;
    filter.track = track_;
    // Equal times are refused as well: from 100 to 100 would be an empty window. With one bound
    // missing there is nothing to compare, and the window is open on that side.
    if (filter.from && filter.to && *filter.to <= *filter.from)
      FailUsage("--to must come after --from");
    return filter;
  }

  static void PrintText(std::vector<catalog::Play> const& plays,
                        std::vector<catalog::PlayTotal> const& tracks,
                        std::vector<catalog::PlayTotal> const& streams) {
    // Names are escaped for display here, while CSV quotes them with CsvField and otherwise keeps
    // them as stored.
    for (catalog::Play const& play : plays)
      std::printf("%s  %s  %9s s  %s  %s (score %d)\n", WallText(play.start).c_str(),
                  WallText(play.end).c_str(), Seconds(play.Duration()).c_str(),
                  EscapeText(play.stream).c_str(), EscapeText(play.track).c_str(), play.score);
    auto totals = [](char const* title, std::vector<catalog::PlayTotal> const& list) {
      std::printf("%s:\n", title);
      for (catalog::PlayTotal const& total : list)
        std::printf("  %6lld plays  %11s s  %s\n", static_cast<long long>(total.count),
                    Seconds(total.seconds).c_str(), EscapeText(total.name).c_str());
    };
    // The blank line separates the list from the totals, so it is left out when no play was
    // printed.
    if (!plays.empty()) std::printf("\n");
    totals("tracks", tracks);
    totals("streams", streams);
  }

  static void PrintJson(std::vector<catalog::Play> const& plays,
                        std::vector<catalog::PlayTotal> const& tracks,
                        std::vector<catalog::PlayTotal> const& streams) {
    Json document;
    // Set before the loop so that the key holds an array even when no play was fetched.
    document["plays"] = Json::array();
    for (catalog::Play const& play : plays) {
      Json object;
      AddTrackName(object, "stream", play.stream);
      AddTrackName(object, "track", play.track);
      AddTrackName(object, "source", play.source);
      // Start and end are written as wall-clock text, but duration and offset as numbers of
      // seconds.
      object["start"] = WallText(play.start);
      object["end"] = WallText(play.end);
      object["duration"] = JsonDecimal(play.Duration(), 3);
      object["offset"] = JsonDecimal(play.offset, 3);
      object["speed"] = JsonDecimal(play.speed, 4);
      object["score"] = play.score;
      document["plays"].push_back(std::move(object));
    }
    // The key names the field that holds each total's name, so the entries read {"track": ...} in
    // one list and {"stream": ...} in the other.
    auto totals = [](char const* key, std::vector<catalog::PlayTotal> const& list) {
      Json array = Json::array();
      for (catalog::PlayTotal const& total : list) {
        Json object;
        AddTrackName(object, key, total.name);
        object["plays"] = total.count;
        object["seconds"] = JsonDecimal(total.seconds, 3);
        array.push_back(std::move(object));
      }
      return array;
    };
    document["tracks"] = totals("track", tracks);
    document["streams"] = totals("stream", streams);
    std::printf("%s\n", JsonText(document).c_str());
  }

  static void PrintCsv(std::vector<catalog::Play> const& plays) {
    // The column order must match the format below and the help text of --csv. The header is
    // printed even when no play matches.
    std::printf("stream,track,source,start,end,duration,offset,speed,score\n");
    for (catalog::Play const& play : plays)
      std::printf("%s,%s,%s,%s,%s,%.3f,%.3f,%.4f,%d\n", CsvField(play.stream).c_str(),
                  CsvField(play.track).c_str(), CsvField(play.source).c_str(),
                  WallText(play.start).c_str(), WallText(play.end).c_str(), play.Duration(),
                  play.offset, play.speed, play.score);
  }

  static void PrintCsvTotals(std::vector<catalog::PlayTotal> const& tracks,
                             std::vector<catalog::PlayTotal> const& streams) {
    std::printf("kind,name,plays,seconds\n");
    // Both totals share one table, told apart by the kind column. The pairs hold pointers, so the
    // lists are not copied, and both literals decay to char const*, which gives the two pairs the
    // one type this braced list needs.
    for (auto const& [kind, list] : {std::pair{"track", &tracks}, std::pair{"stream", &streams}})
      for (catalog::PlayTotal const& total : *list)
        std::printf("%s,%s,%lld,%.3f\n", kind, CsvField(total.name).c_str(),
                    static_cast<long long>(total.count), total.seconds);
  }

  // Kept as the text that was typed; Filter parses it, so that a bad time is reported in this
  // command's own words.
  std::optional<std::string> from_;
  std::optional<std::string> to_;
  std::optional<std::string> stream_;
  std::optional<std::string> track_;
  bool json_ = false;
  bool csv_ = false;
  bool summary_ = false;
};

CommandRegistration<PlaysCommand> const kRegistration(9);

}  // namespace

}  // namespace mirel_tool
