/*
 * Runs the manager library the way a host application would and prints what each call returned,
 * together with the manager's log lines. ParseOptions fills Options through CLI11, and CheckValues
 * then checks what the parser cannot word well. Host::Run drives the order of calls: the global
 * Init and Acqire exports, configuration inserts, the manager's Init with the module folder, the
 * optional --list probe, the --get requests, then UnInit and a second Acqire. Each step goes
 * through Step, which prints the headline and the log lines logged since the previous step.
 * Failures are collected in failures_ and written to the error stream only at the end, where they
 * decide the exit code.
 */
#include "tools/svcmgr_host/host_app.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "service_api.h"
#include "tools/svcmgr_host/failure_reason.h"
#include "tools/svcmgr_host/host_platform.h"
#include "tools/svcmgr_host/log_reader.h"
#include "tools/svcmgr_host/table_rows.h"

namespace svcmgr_host {

namespace {

// Used as the first argument when none is given, as the prefix of every error line and at the
// start of the version line.
constexpr const char kProgram[] = "svcmgr-host";
// Compared byte for byte against each log line logged during UnInit; a match is how Run tells that
// the manager was destroyed.
constexpr const char kManagerGoneLine[] = "ZOL Service Mrg uninit  end";

// Upper bound of --sessions. CheckValues also limits the text to four digits, so std::stoi can
// never overflow.
constexpr int kMostSessions = 1000;

// Filled by the CLI11 parser. sessions is written only by CheckValues, after parsing, from the raw
// sessionsText.
struct Options {
  std::string modules;
  std::vector<std::string> cfg;  // KEY=VALUE
  std::vector<std::string> get;
  std::string sessionsText = "1";
  int sessions = 1;
  bool list = false;
  bool verbose = false;
  std::string logLevel = "info";
  bool fullLog = false;
};

// Appended to the --help output.
const char* const kFooter = R"(Exit codes:
  0  every requested service was obtained
  1  a requested service could not be had (the reason is on standard error), or the
     manager did not come up
  2  the command line is wrong

The manager's log is printed below each call (with the stand-in logging library; set
TESSEL_LOG_FILE to a file name to keep a copy with time stamps and threads).
Obtaining GpuServiceGuid starts the manager's background preload of every service.

Examples:
  svcmgr-host --get PlaybackServiceGuid --sessions 2
  svcmgr-host --cfg NoGPUEncodeTest=1 --get 6C2AE12D-548F-427A-B2C2-663E9E0CFC89
  svcmgr-host --modules /opt/host/modules --list)";

// True for a value that reads as an option ("--log-level", "-h"): given where a value
// belongs, it means that the value itself was left out.
bool LooksLikeOption(const std::string& value) {
  // "--x" and "-h" count as options. "-1" does not, because a digit follows the dash, so
  // "--sessions -1" reaches the number check instead. A lone "-" or an empty value is too short to
  // count.
  return value.size() >= 2 && value[0] == '-' &&
         (value[1] == '-' || std::isalpha(static_cast<unsigned char>(value[1])) != 0);
}

// What is wrong with the values the parser took, in words; empty when nothing is. Fills
// options->sessions.
std::string CheckValues(Options* options) {
  // Builds the message for a value that looks like an option.
  auto optionAsValue = [](const std::string& option, const std::string& what,
                          const std::string& value) {
    return option + " needs " + what + ", and '" + value + "' is an option: is the value missing?";
  };
  // The checks run in this order and stop at the first bad value, so only one problem is reported
  // per run.
  for (const std::string& key : options->get) {
    if (LooksLikeOption(key)) return optionAsValue("--get", "a key or a constant's name", key);
  }
  for (const std::string& entry : options->cfg) {
    if (LooksLikeOption(entry)) return optionAsValue("--cfg", "KEY=VALUE", entry);
  }
  // An empty --modules is too short to look like an option, and it selects the default folder
  // later.
  if (LooksLikeOption(options->modules)) {
    return optionAsValue("--modules", "a folder", options->modules) +
           " (a folder whose name starts with '-' is written ./" + options->modules + ")";
  }
  const std::string& text = options->sessionsText;
  // Accepts one to four plain digits only. For example, "0007" gives 7, while "", "+3" and "-1"
  // give -1 and "5000" exceeds 1000; all of those are rejected.
  const bool digits = !text.empty() && text.size() <= 4 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const int sessions = digits ? std::stoi(text) : -1;
  if (sessions < 0 || sessions > kMostSessions) {
    return "--sessions takes a whole number from 0 to " + std::to_string(kMostSessions) +
           ", not '" + text + "'";
  }
  // Written only on success, so the default of 1 stays in place whenever an error is returned.
  options->sessions = sessions;
  return std::string();
}

// Returns -1 to go on, or the exit code.
int ParseOptions(const std::vector<std::string>& arguments, Options* options, std::ostream& out,
                 std::ostream& err) {
  CLI::App app{
      "Loads the service manager library, initialises it with a module folder and "
      "obtains services from it, as a host application does.",
      kProgram};
  app.footer(kFooter);
  // The version line is built whenever the parser is set up, so the manager's version exports are
  // called on every run, not only with --version.
  app.set_version_flag(
      "--version",
      VersionLine(service::ZOLServiceMrgVersion(), service::ZOLServiceMrgVersionString()),
      "Print the version (and the loaded manager library's, when it differs) and exit");
  app.add_option("--modules", options->modules,
                 "Module folder handed to Init (default: the example modules in 'examples' "
                 "beside this program)")
      ->type_name("DIR");
  // The validator returns an empty string to accept a value. Run later splits each entry at its
  // first '=', so "A=B=C" inserts key "A" with value "B=C".
  app.add_option("--cfg", options->cfg,
                 "Configuration entry inserted before Init (repeatable); the first value of "
                 "a key is kept")
      ->type_name("KEY=VALUE")
      ->check(CLI::Validator(
          [](std::string& text) {
            return text.find('=') == std::string::npos ? std::string("expected KEY=VALUE")
                                                       : std::string();
          },
          ""));
  app.add_option("--get", options->get,
                 "Service to obtain (repeatable): a key text, or the name of a constant of the "
                 "module table such as PlaybackServiceGuid")
      ->type_name("KEY");
  // Checked by CheckValues, which words its message for a person.
  app.add_option("--sessions", options->sessionsText,
                 "Sessions to open and close on every service obtained (0 to 1000)")
      ->type_name("N")
      ->capture_default_str();
  // A flag: its mere presence sets list to true.
  app.add_flag("--list", options->list,
               "Show every row of the module table, one line each: its module file, whether "
               "the file exists, whether the service loaded, its nick and parameter object; "
               "then why not, once for each module file");
  app.add_flag("--verbose", options->verbose,
               "With --list: under each row that did not load, its full reason with the "
               "module's path, the platform's text and what to do");
  // Only the four names are accepted, in any letter case. LevelFromName lowercases the name again
  // before mapping it.
  app.add_option("--log-level", options->logLevel,
                 "Lowest level of the manager's log lines to print: info (every line), note, "
                 "error (failures only) or none")
      ->type_name("LEVEL")
      ->check(CLI::IsMember({"info", "note", "error", "none"}, CLI::ignore_case))
      ->capture_default_str();
  app.add_flag("--full-log", options->fullLog,
               "Print every log line, also long runs of similar lines and the lines of --list");

  // These pointers point into the strings of `arguments`, which stays alive until parse returns.
  // An empty list gets the program name, because the parser treats the first entry as that name.
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  if (argv.empty()) argv.push_back(kProgram);
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& error) {
    // app.exit prints the help, the version or the parse error. It returns 0 only for help and
    // version, which become kExitOk; every other parse error becomes kExitUsage.
    int code = app.exit(error, out, err);
    return code == 0 ? kExitOk : kExitUsage;
  }
  const std::string wrong = CheckValues(options);
  if (!wrong.empty()) {
    err << kProgram << ": " << wrong << "\nRun with --help for more information.\n";
    return kExitUsage;
  }
  // -1 tells RunHost to go on and run the host.
  return -1;
}

// Any other name falls back to info. The parser's IsMember check leaves only the four known names
// in any case.
int LevelFromName(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name == "note") return kLevelNote;
  if (name == "error") return kLevelError;
  if (name == "none") return kLevelNone;
  return kLevelInfo;
}

std::string Quote(const std::string& text) { return "\"" + text + "\""; }

// When the executable's folder cannot be found, the relative "examples" is used, which resolves
// against the current directory.
std::string DefaultModuleDir() {
  std::string dir = platform::ExecutableDir();
  return dir.empty() ? std::string("examples") : dir + "/examples";
}

// The error_code overload turns a missing or unreadable path into false instead of throwing.
bool IsFile(const std::string& utf8Path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::u8path(utf8Path), error);
}

// What is amiss with the module folder: "" for a folder.
std::string FolderRemark(const std::string& utf8Path) {
  // std::filesystem::status reports file_type::none when it could not look at the path, and the
  // error then holds the reason that is printed.
  std::error_code error;
  const std::filesystem::file_status status =
      std::filesystem::status(std::filesystem::u8path(utf8Path), error);
  switch (status.type()) {
    case std::filesystem::file_type::directory: return std::string();
    case std::filesystem::file_type::not_found: return " (does not exist)";
    case std::filesystem::file_type::regular: return " (a file, not a folder)";
    case std::filesystem::file_type::none: return " (cannot be looked at: " + error.message() + ")";
    default: return " (not a folder)";
  }
}

// "2, 5-7, 9": row numbers, runs of three or more shortened.
std::string RowList(const std::vector<int>& rows) {
  // Expects the numbers in ascending order, as ListRows appends them in table order. For
  // {2,5,6,7,9} the result is "2, 5-7, 9", while a run of two such as {3,4} gives "3, 4". An empty
  // list gives "".
  std::string text;
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t end = i;
    while (end + 1 < rows.size() && rows[end + 1] == rows[end] + 1) ++end;
    if (!text.empty()) text += ", ";
    text += std::to_string(rows[i]);
    if (end >= i + 2) {
      text += "-" + std::to_string(rows[end]);
    } else if (end == i + 1) {
      text += ", " + std::to_string(rows[end]);
    }
    i = end + 1;
  }
  return text;
}

// A --get argument resolved against the table.
struct Request {
  // The argument exactly as typed. key is the row's key when the argument matched a constant's
  // name, and the typed text otherwise.
  std::string given;
  std::string key;
  const TableRow* row = nullptr;  // the first row of the key, if it is in the table
};

// Tries the text as a key first and as a constant's name second; both lookups are exact. With no
// match, row stays null and key is the text as given.
Request Resolve(const std::string& given) {
  Request request;
  request.given = given;
  request.row = FindRowByKey(given);
  if (request.row == nullptr) request.row = FindRowByConstant(given);
  request.key = request.row != nullptr ? request.row->key : given;
  return request;
}

// Gives "key (constant)" for a table row and the quoted text otherwise; used both in step
// headlines and in failure lines.
std::string Describe(const Request& request) {
  if (request.row == nullptr) return Quote(request.key);
  return std::string(request.row->key) + " (" + request.row->constant + ")";
}

// References the caller's options and streams, which must outlive it. Run must set log_,
// moduleDir_ and manager_ before Step, ListRows or GetServices are used.
class Host {
 public:
  Host(const Options& options, std::ostream& out, std::ostream& err)
      : options_(options), logLevel_(LevelFromName(options.logLevel)), out_(out), err_(err) {}

  int Run();

 private:
  struct Obtained {
    // Holding these shared pointers keeps the service and its parameter object alive. GetServices
    // resets them explicitly so that their release shows in a step of its own.
    std::shared_ptr<service::IService> service;
    std::shared_ptr<service::IServiceParam> param;
  };

  struct RowResult {
    bool fileExists = false;
    bool loaded = false;
    bool hasParam = false;
    std::string nick;
    FailureReason failure;
    // The number of the earlier row with the same key, or -1 when there is none.
    int sameKeyAsRow = -1;
  };

  // Prints "== headline" and the log lines logged since the last step.
  void Step(const std::string& headline);
  // Only records the message; Run writes every recorded message to the error stream at its end,
  // and any single one makes the exit code 1.
  void Fail(const std::string& what, const std::string& why);
  std::string ModulePath(const TableRow& row) const {
    // For example, moduleDir_ "/opt/host/modules" with module "x" gives "/opt/host/modules/x.so"
    // where the suffix is ".so". Run strips trailing separators so that no doubled slash appears.
    return moduleDir_ + "/" + row.module + platform::ModuleSuffix();
  }
  // GetServiceParam, then GetService; with `steps`, each call is shown with its log lines.
  Obtained Obtain(const std::string& key, const std::string& shown, bool steps);
  void ListRows();
  void GetServices();
  void UseService(const Request& request, const std::shared_ptr<service::IService>& svc);
  // Why the request for `key` just gave no service, from the manager's status of it.
  FailureReason Explain(const std::string& key, const TableRow* row) const;
  // Why the row's module must not be called at all, if it must not.
  std::optional<FailureReason> Unfit(const TableRow* row) const;

  const Options& options_;
  // Fixed at construction from the level name, and passed on to every PrintNew call.
  const int logLevel_;
  std::ostream& out_;
  std::ostream& err_;
  // Created in Run before the first Step; Step dereferences it.
  std::unique_ptr<LogReader> log_;
  // Stays null when Acqire fails, and then ListRows and GetServices are never called.
  service::IServiceMgr* manager_ = nullptr;
  std::string moduleDir_;
  std::vector<std::string> failures_;
};

void Host::Step(const std::string& headline) {
  out_ << "== " << headline << '\n';
  // Syncs first, so the lines logged by the call just made are among those printed.
  log_->Sync();
  log_->PrintNew(out_, logLevel_, options_.fullLog);
  // Flushes after every step so that the output keeps its order relative to anything the library
  // prints directly.
  out_.flush();
}

void Host::Fail(const std::string& what, const std::string& why) {
  failures_.push_back(std::string(kProgram) + ": " + what + ": " + why);
}

Host::Obtained Host::Obtain(const std::string& key, const std::string& shown, bool steps) {
  Obtained obtained;
  // The parameter object first: a service made after it receives it through
  // ApplyServiceParam.
  obtained.param = manager_->GetServiceParam(key.c_str());
  if (steps) {
    Step("GetServiceParam(" + shown + ") -> " + (obtained.param ? "parameter object" : "none"));
  }
  // Always requested, even when the parameter object came back empty.
  obtained.service = manager_->GetService(key.c_str());
  if (steps) {
    std::string result = "none";
    if (obtained.service) {
      // GetNick may return null, which is shown as (null) rather than passed to the string.
      const char* nick = obtained.service->GetNick();
      result = "service; GetNick() -> " + Quote(nick != nullptr ? nick : "(null)");
    }
    Step("GetService(" + shown + ") -> " + result);
  }
  return obtained;
}

std::optional<FailureReason> Host::Unfit(const TableRow* row) const {
  // A key with no table row has no module file to inspect, so it is never refused here.
  if (row == nullptr) return std::nullopt;
  const std::string path = ModulePath(*row);
  const std::string runtime = platform::MicrosoftCppRuntimeOf(path);
  // Empty means that no such runtime is imported; the header states it is always empty where
  // modules are not PE images.
  if (runtime.empty()) return std::nullopt;
  return DescribeMicrosoftRuntime(path, runtime);
}

FailureReason Host::Explain(const std::string& key, const TableRow* row) const {
  service::ServiceStatus status{};
  // The status is zeroed, and its size field carries the structure's size as compiled into this
  // tool.
  status.size = sizeof status;
  // When the query fails, words and brief get the same text, so the --list grouping still has a
  // brief to group the row under.
  if (service::ZOLServiceMrgQueryStatus(key.c_str(), &status) != 0) {
    FailureReason reason;
    reason.brief = reason.words = "the manager's status query refused the key";
    return reason;
  }
  // Without a row, the path passed on is empty. The platform's dependency finder serves as the
  // lookup.
  return ExplainStatus(status, row != nullptr ? ModulePath(*row) : std::string(),
                       &platform::FindMissingDependency);
}

void Host::ListRows() {
  // Indexed by table position. The probe loop below fills the entries out of table order.
  std::vector<RowResult> results(kTableRowCount);
  // Rows are probed in table order, except that the GPU service's key comes last: obtaining
  // it starts the manager's preload of every service, whose log lines would otherwise mix
  // with those of the rows still to come.
  std::vector<std::size_t> order;
  // kTableRowCount here means that no row has the GPU service's key.
  std::size_t gpuRow = kTableRowCount;
  for (std::size_t i = 0; i < kTableRowCount; ++i) {
    if (std::string(kTableRows[i].key) == service::GpuServiceGuid) {
      gpuRow = i;
    } else {
      order.push_back(i);
    }
  }
  if (gpuRow < kTableRowCount) order.push_back(gpuRow);

  for (std::size_t i : order) {
    const TableRow& row = kTableRows[i];
    RowResult& result = results[i];
    // Checked for every row, duplicates included, before anything is requested.
    result.fileExists = IsFile(ModulePath(row));
    const TableRow* first = FindRowByKey(row.key);
    // FindRowByKey returns the first row with this key, so a later row with the same key is never
    // requested again and takes its result from that first row after the loop.
    if (first != &row) {
      result.sameKeyAsRow = first->number;  // one key, one service
      continue;
    }
    // A refused row is never requested: loaded stays false and the refusal becomes its reason.
    if (std::optional<FailureReason> refused = Unfit(&row)) {
      result.failure = *refused;
      continue;
    }
    // Without steps, the calls' log lines accumulate and are dealt with once, after the loop.
    Obtained obtained = Obtain(row.key, row.key, false);
    result.hasParam = obtained.param != nullptr;
    result.loaded = obtained.service != nullptr;
    if (result.loaded) {
      const char* nick = obtained.service->GetNick();
      result.nick = nick != nullptr ? nick : "";
    } else {
      // Queried right after the failed request, as the status is meant to be read at that point.
      result.failure = Explain(row.key, &row);
    }
  }
  // Runs only after every probe, so each copied result is final. The whole result is copied,
  // fileExists included, and the row number is restored afterwards because the copy overwrote it.
  for (RowResult& result : results) {
    if (result.sameKeyAsRow >= 0) {
      const RowResult& first = results[static_cast<std::size_t>(result.sameKeyAsRow)];
      const int sameAs = result.sameKeyAsRow;
      result = first;
      result.sameKeyAsRow = sameAs;
    }
  }

  log_->Sync();
  if (options_.fullLog) {
    Step("--list: GetServiceParam and GetService for every key of the module table");
  } else {
    out_ << "== --list: GetServiceParam and GetService for every key of the module table\n"
         << "   (their log lines are summed up in the table; --full-log prints them)\n";
    // Passing everything through as already handled stops the next Step from printing the probe's
    // log lines.
    log_->PrintNew(out_, kLevelNone, false);  // skips them
  }

  out_ << "   module folder: " << moduleDir_ << '\n';
  // setw sets minimum widths, so a longer value pushes the columns after it to the right.
  out_ << std::left << "   " << std::setw(4) << "row" << std::setw(27) << "constant"
       << std::setw(38) << "key" << std::setw(22) << "module file" << std::setw(6) << "file"
       << std::setw(8) << "loaded" << std::setw(18) << "nick" << std::setw(7) << "param"
       << "note" << '\n';
  int loaded = 0;
  int present = 0;
  // The reasons of --list: one line for each module file and reason, with its rows.
  std::vector<std::pair<std::string, std::string>> reasons;  // (module file, brief)
  std::map<std::pair<std::string, std::string>, std::vector<int>> reasonRows;
  for (std::size_t i = 0; i < kTableRowCount; ++i) {
    const TableRow& row = kTableRows[i];
    const RowResult& result = results[i];
    std::string file = std::string(row.module) + platform::ModuleSuffix();
    std::string note;
    if (result.sameKeyAsRow >= 0) note = "same key as row " + std::to_string(result.sameKeyAsRow);
    out_ << "   " << std::right << std::setw(3) << row.number << ' ' << std::left << std::setw(27)
         << row.constant << std::setw(38) << row.key << std::setw(22) << file << std::setw(6)
         << (result.fileExists ? "yes" : "no") << std::setw(8) << (result.loaded ? "yes" : "no")
         << std::setw(18)
         << (result.loaded ? (result.nick.empty() ? "(empty)" : result.nick) : "-");
    const char* param = result.hasParam ? "yes" : "no";
    // The param column is padded only when a note follows, so lines without a note carry no
    // trailing spaces.
    if (note.empty()) {
      out_ << param << '\n';
    } else {
      out_ << std::setw(7) << param << note << '\n';
    }
    if (result.fileExists) ++present;
    if (result.loaded) ++loaded;
    if (result.loaded) continue;
    if (options_.verbose) {
      out_ << "         why: " << result.failure.words << '\n';
    }
    // Copied duplicates carry their first row's brief, so they join that row's line.
    std::pair<std::string, std::string> reason(file, result.failure.brief);
    std::vector<int>& rows = reasonRows[reason];
    if (rows.empty()) reasons.push_back(reason);
    rows.push_back(row.number);
  }
  out_ << "   " << kTableRowCount << " rows; " << present << " with a module file, " << loaded
       << " served\n";
  if (!reasons.empty()) {
    out_ << "   why not, for each module file"
         << (options_.verbose ? "" : " (--list --verbose: each row's full reason)") << ":\n";
    for (const auto& reason : reasons) {
      const std::vector<int>& rows = reasonRows[reason];
      // The wording is "row 3" for a single row and "rows 3, 4" for several.
      out_ << "     " << reason.first << " (row" << (rows.size() == 1 ? " " : "s ") << RowList(rows)
           << "): " << reason.second << '\n';
    }
  }
  if (gpuRow < kTableRowCount && results[gpuRow].loaded) {
    out_ << "   obtaining GpuServiceGuid started the manager's background preload of every "
            "service; its log lines follow in the next steps\n";
  }
  out_.flush();
}

void Host::UseService(const Request& request, const std::shared_ptr<service::IService>& svc) {
  // GetService always hands out the manager's guarded service, which also counts sessions.
  auto* guarded = static_cast<service::IServiceEx*>(svc.get());
  // Every session is created before any is released. Null sessions are kept in the list too, and
  // made counts only the non-null ones.
  std::vector<std::shared_ptr<service::ISession>> sessions;
  int made = 0;
  for (int i = 0; i < options_.sessions; ++i) {
    std::shared_ptr<service::ISession> session = svc->CreateSessionShared(nullptr);
    if (session) ++made;
    sessions.push_back(std::move(session));
  }
  // With --sessions 0, neither step is printed and no session is created.
  if (options_.sessions > 0) {
    std::ostringstream line;
    line << "CreateSessionShared(nullptr) x" << options_.sessions << " -> " << made << " session"
         << (made == 1 ? "" : "s") << "; GetSessionCount() -> " << guarded->GetSessionCount();
    Step(line.str());
    if (made < options_.sessions) {
      Fail("sessions of " + Describe(request), "the service made " + std::to_string(made) + " of " +
                                                   std::to_string(options_.sessions) +
                                                   " sessions (CreateSession returned null)");
    }
    // Dropping the host's references here lets the count read right after show whether the
    // sessions were freed.
    sessions.clear();
    Step("the sessions' last references dropped; GetSessionCount() -> " +
         std::to_string(guarded->GetSessionCount()));
  }
}

void Host::GetServices() {
  // Each --get is handled on its own, so a failed request does not stop the ones after it.
  for (const std::string& given : options_.get) {
    Request request = Resolve(given);
    if (std::optional<FailureReason> refused = Unfit(request.row)) {
      out_ << "   " << Describe(request) << " is not asked for: " << refused->words << '\n';
      Fail("cannot get " + Describe(request), refused->words);
      continue;
    }
    Obtained obtained = Obtain(request.key, Describe(request), true);
    if (!obtained.service) {
      FailureReason reason;
      // A key with no row is never given to the status query. Instead a near match is suggested,
      // first by key and then by constant name, ignoring letter case.
      if (request.row == nullptr) {
        reason.words =
            "it is neither a key of the module table nor the name of one of its "
            "constants (keys are compared byte for byte, letter case included; "
            "--list shows them all)";
        if (const TableRow* near = FindRowByKeyIgnoringCase(request.key)) {
          reason.words += "; did you mean " + std::string(near->key) + " (" + near->constant + ")?";
        } else if (const TableRow* named = FindRowByConstantIgnoringCase(request.key)) {
          reason.words += "; did you mean " + std::string(named->constant) + "?";
        }
      } else {
        reason = Explain(request.key, request.row);
      }
      out_ << "   why: " << reason.words << '\n';
      Fail("cannot get " + Describe(request), reason.words);
      continue;
    }
    UseService(request, obtained.service);
    // The service is released before the parameter object, and the Step after that prints the log
    // lines of both releases.
    obtained.service.reset();
    obtained.param.reset();
    Step("service and parameter object released by the host");
  }
}

int Host::Run() {
  // Runs before any library is loaded, so that on Windows a failed load reports an error code
  // instead of showing a dialog.
  platform::PrepareProcess();
  // With --log-level none nothing of the log is read: the explanations come from the
  // manager's status alone, as for a host whose log goes elsewhere.
  log_ = std::make_unique<LogReader>(logLevel_ < kLevelNone);
  moduleDir_ = options_.modules.empty() ? DefaultModuleDir() : options_.modules;
  // The manager appends "/" itself.
  while (moduleDir_.size() > 1 && (moduleDir_.back() == '/' || moduleDir_.back() == '\\')) {
    moduleDir_.pop_back();
  }

  out_ << kProgram << ": module folder " << moduleDir_ << FolderRemark(moduleDir_) << '\n';
  if (!log_->available()) {
    out_ << kProgram
         << ": the logging library has no capture entries; the manager's log goes where it "
            "sends it\n";
  }

  Step("ZOLServiceMrgInit() -> " + std::to_string(service::ZOLServiceMrgInit()));
  manager_ = service::ZOLServiceMrgAcqire();
  Step(std::string("ZOLServiceMrgAcqire() -> ") + (manager_ != nullptr ? "manager" : "null"));
  if (manager_ == nullptr) {
    Fail("no manager", "ZOLServiceMrgAcqire returned null after ZOLServiceMrgInit");
  } else {
    // The entries are inserted before the manager's Init, and each one shows both what Insert
    // returned and what Get then reads for that key.
    service::IServiceCfg* cfg = manager_->GetServiceCfg();
    for (const std::string& entry : options_.cfg) {
      // The --cfg validator already required an '=', so find never returns npos here.
      const std::string::size_type equals = entry.find('=');
      const std::string key = entry.substr(0, equals);
      const std::string value = entry.substr(equals + 1);
      const bool inserted = cfg->Insert(key.c_str(), value.c_str());
      const char* stored = cfg->Get(key.c_str());
      Step("GetServiceCfg()->Insert(" + Quote(key) + ", " + Quote(value) + ") -> " +
           (inserted ? "true" : "false") + "; Get -> " +
           (stored != nullptr ? Quote(stored) : std::string("null")));
    }
    Step("Init(" + Quote(moduleDir_) + ") -> " +
         std::to_string(manager_->Init(moduleDir_.c_str())));
    // Read after Init; when it is absent, the platform's words explain what that means.
    const char* window = cfg->Get("NativeWindow");
    Step(std::string("GetServiceCfg()->Get(\"NativeWindow\") -> ") +
         (window != nullptr ? Quote(window)
                            : "null (" + std::string(platform::NoWindowWords()) + ")"));

    // Whatever happens here, the manager is brought down below.
    try {
      if (options_.list) ListRows();
      GetServices();
      if (!options_.list && options_.get.empty()) {
        out_ << "   nothing asked for: use --get KEY or --list (see --help)\n";
      }
    } catch (const std::exception& error) {
      Fail("stopped", error.what());
    }
  }

  log_->Sync();
  // Marks the log's length before UnInit, so Since(mark) yields only the lines logged from that
  // point on.
  const std::size_t mark = log_->size();
  Step("ZOLServiceMrgUnInit() -> " + std::to_string(service::ZOLServiceMrgUnInit()));
  bool gone = false;
  for (const LogLine& line : log_->Since(mark)) gone = gone || line.text == kManagerGoneLine;
  service::IServiceMgr* after = service::ZOLServiceMrgAcqire();
  Step(std::string("ZOLServiceMrgAcqire() -> ") + (after != nullptr ? "manager" : "null"));
  // Without capture, nothing shows whether the manager was destroyed, so neither statement is
  // printed.
  if (log_->capturing()) {
    out_ << (gone ? "   the manager is destroyed: every service, session and module library "
                    "is released\n"
                  : "   the manager is still alive: something holds a service or a session\n");
  }

  for (const std::string& failure : failures_) err_ << failure << '\n';
  err_.flush();
  out_.flush();
  return failures_.empty() ? kExitOk : kExitServiceMissing;
}

}  // namespace

std::string VersionLine(std::uint32_t loaded, const char* loadedText) {
  std::string line = std::string(kProgram) + " " + SERVICE_MGR_VERSION_STRING;
  // The text is added only when the loaded library's number differs from the header's; a null text
  // is printed as "?".
  if (loaded != SERVICE_MGR_VERSION) {
    line += std::string(" (built with the manager's header ") + SERVICE_MGR_VERSION_STRING +
            "; the manager library loaded is " + (loadedText != nullptr ? loadedText : "?") + ")";
  }
  return line;
}

// Options lives on this stack frame and Host keeps a reference to it, so the host must not outlive
// this call. An exception escaping parsing or the run gives exit code 1.
int RunHost(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  try {
    Options options;
    int code = ParseOptions(arguments, &options, out, err);
    if (code >= 0) return code;
    Host host(options, out, err);
    return host.Run();
  } catch (const std::exception& error) {
    err << kProgram << ": " << error.what() << '\n';
  } catch (...) {
    err << kProgram << ": unexpected failure\n";
  }
  return kExitServiceMissing;
}

}  // namespace svcmgr_host
