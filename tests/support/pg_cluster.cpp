/*
 * Runs a private PostgreSQL server for the test program and gives each database test a new
 * database on it. The constructor finds the server programs, runs initdb in a scratch folder,
 * writes the configuration and starts the server; the server programs and psql go through one
 * fork-and-exec helper that captures their output. A second child holds the reading end of a pipe
 * and cleans up if the test program dies before its own stop. A googletest environment owns the
 * one cluster, and the fixture at the end takes its databases from there.
 */
#include "support/pg_cluster.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A folder counts only if it holds all four, so one with just the client's psql is passed over.
const char* const ServerPrograms[] = {"initdb", "pg_ctl", "postgres", "psql"};

// Reads errno as it stands, so it belongs directly after the failed call.
std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// The environment of the programs this file runs: English messages, and none of the
// caller's PG* variables, which would send psql to another server or role.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view text = *variable;
        // "LANG=" is matched with its equals sign, so LANGUAGE stays; the LC_ALL=C added below
        // overrides the remaining locale choices.
        if (!text.starts_with("PG") && !text.starts_with("LC_") && !text.starts_with("LANG="))
            variables.emplace_back(text);
    }
    variables.emplace_back("LC_ALL=C");
    return variables;
}

// The pointers borrow the strings' own storage, so `texts` must stay alive and unchanged until the
// exec. The null at the end is what execve takes as the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Between fork and exec only async-signal-safe calls: everything is prepared before.
[[noreturn]] void BecomeAndExec(const std::optional<std::pair<uid_t, gid_t>>& account, const char* folder,
                                char* const* argv, char* const* envp) {
    // Exit status 126 stands for a failed preparation and 127 for a failed execve; Run tells the
    // second apart in its output.
    if (folder && chdir(folder) != 0)
        _exit(126);
    // The order matters: after setuid the process no longer has the right to change its groups.
    // Without an account the child keeps the caller's identity.
    if (account &&
        (setgroups(0, nullptr) != 0 || setgid(account->second) != 0 || setuid(account->first) != 0))
        _exit(126);
    // execve does not search PATH, hence the full path in argv[0]. It returns only on failure.
    execve(argv[0], argv, envp);
    _exit(127);
}

// Output is filled on failure too, since callers put it into their exception texts.
struct Outcome {
    bool Succeeded;
    std::string Output;
};

// Runs `argv` (argv[0] a full path), as `account` when given, in `folder`; collects what it
// writes to its standard output and errors.
Outcome Run(std::vector<std::string> argv,
            const std::optional<std::pair<uid_t, gid_t>>& account = std::nullopt,
            const fs::path& folder = {}) {
    auto environment = ChildEnvironment();
    const auto envp = Pointers(environment);
    const auto args = Pointers(argv);
    const std::string folderText = folder.string();
    int output[2];
    // Close-on-exec keeps the pipe's own descriptors out of the program; the copies dup2 makes on
    // 1 and 2 do not inherit the flag and stay open.
    if (pipe2(output, O_CLOEXEC) != 0)
        throw SystemError("pipe");
    const pid_t child = fork();
    if (child < 0)
        throw SystemError("fork");
    if (child == 0) {
        // With /dev/null as its input, a program that asks a question gets end of file instead of
        // waiting on the terminal.
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing < 0 || dup2(nothing, 0) < 0 || dup2(output[1], 1) < 0 || dup2(output[1], 2) < 0)
            _exit(126);
        BecomeAndExec(account, folderText.empty() ? nullptr : folderText.c_str(), args.data(), envp.data());
    }
    // The parent must give up its writing end, or the read below would never see end of file.
    close(output[1]);
    std::string text;
    char buffer[4096];
    // The output is drained before the waitpid: a child that fills the pipe would block and never
    // exit.
    for (;;) {
        const ssize_t got = read(output[0], buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    close(output[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal counts as failed, as does any non-zero exit status.
    const bool succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        text += "\n(could not run " + argv[0] + ")";
    return {succeeded, text};
}

bool HasServerPrograms(const fs::path& folder) {
    return std::all_of(std::begin(ServerPrograms), std::end(ServerPrograms),
                       [&](const char* name) { return access((folder / name).c_str(), X_OK) == 0; });
}

// pg_config may be installed without the server, so the folder it names is checked before it is
// accepted.
std::optional<fs::path> PgConfigBinDir() {
    for (const char* pgConfig : {"/usr/bin/pg_config", "/usr/local/bin/pg_config"}) {
        if (access(pgConfig, X_OK) != 0)
            continue;
        auto [succeeded, output] = Run({pgConfig, "--bindir"});
        // pg_config ends its line with a newline, which would otherwise become part of the path.
        while (!output.empty() && (output.back() == '\n' || output.back() == ' '))
            output.pop_back();
        if (succeeded && HasServerPrograms(output))
            return fs::path(output);
    }
    return std::nullopt;
}

// The newest /usr/lib/postgresql/<version>/bin that has the server programs.
std::optional<fs::path> NewestInstalledBinDir() {
    std::optional<fs::path> newest;
    int newestVersion = -1;
    std::error_code error;
    // With the error_code overload a missing folder gives an empty loop, not an exception, and the
    // result is nullopt.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        const auto name = entry.path().filename().string();
        int version = 0;
        try {
            // Versions are compared as numbers, so "16" beats "9.6" (read as 9), which a
            // comparison of texts would reverse. Names that do not start with a number throw and
            // are skipped.
            version = std::stoi(name);
        } catch (const std::exception&) {
            continue;
        }
        if (version > newestVersion && HasServerPrograms(entry.path() / "bin")) {
            newestVersion = version;
            newest = entry.path() / "bin";
        }
    }
    return newest;
}

// The order is the environment variable, then pg_config, then the newest installed version. A
// variable that names an unsuitable folder is an error, not a reason to try the others, so the
// tests never run quietly on another version than the one asked for.
fs::path ServerBinDir() {
    if (const char* chosen = std::getenv("TAVRENIX_PG_BINDIR")) {
        if (HasServerPrograms(chosen))
            return chosen;
        throw std::runtime_error(std::string("TAVRENIX_PG_BINDIR=") + chosen +
                                 " does not hold PostgreSQL's initdb, pg_ctl, postgres and psql");
    }
    if (auto folder = PgConfigBinDir())
        return *folder;
    if (auto folder = NewestInstalledBinDir())
        return *folder;
    throw std::runtime_error("PostgreSQL's server is not installed: neither `pg_config --bindir` nor "
                             "/usr/lib/postgresql/<version>/bin holds initdb, pg_ctl, postgres and psql. "
                             "scripts/install-deps.sh installs it (the Debian package postgresql).");
}

// initdb and postgres will not run as root: an account of the system's that may.
std::optional<std::pair<uid_t, gid_t>> ServerAccountFor(uid_t self) {
    // Nullopt means no change of account: the server runs as the caller.
    if (self != 0)
        return std::nullopt;
    for (const char* name : {"postgres", "nobody"}) {
        const passwd* account = getpwnam(name);
        // The ids are copied out because getpwnam's record may be overwritten by the next call.
        if (account && account->pw_uid != 0)
            return std::make_pair(account->pw_uid, account->pw_gid);
    }
    throw std::runtime_error(
        "running as root, and there is neither a \"postgres\" nor a \"nobody\" account to run "
        "PostgreSQL's server as (initdb and postgres refuse root)");
}

// A file that cannot be opened gives an empty text, so a missing server log does not hide the
// start failure being reported.
std::string FileText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// `mode` decides what becomes of initdb's file: app adds to postgresql.conf, where a later setting
// wins over an earlier one, and trunc replaces pg_hba.conf whole.
void WriteFile(const fs::path& path, const std::string& text, std::ios::openmode mode) {
    std::ofstream file(path, mode);
    file << text;
    // Closed before the check, so that a failure to flush the last bytes is noticed as well.
    file.close();
    if (!file)
        throw SystemError("writing " + path.string());
}

// A quote inside is doubled, as postgresql.conf wants it: it's becomes 'it''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

PgCluster::PgCluster()
    : BinDir(ServerBinDir()), DataDir(Scratch.Path / "data"), ServerAccount(ServerAccountFor(geteuid())) {
    // The socket's full path must fit a sockaddr_un (107 bytes).
    if ((Scratch.Path / ".s.PGSQL.5432").string().size() > 100)
        throw std::runtime_error("the scratch folder's path is too long for a Unix socket: " +
                                 Scratch.Path.string());
    // initdb runs as this account and has to create the data folder inside the scratch folder.
    if (ServerAccount && chown(Scratch.Path.c_str(), ServerAccount->first, ServerAccount->second) != 0)
        throw SystemError("chown " + Scratch.Path.string());
    const auto made = Run({(BinDir / "initdb").string(), "-D", DataDir.string(), "-U", SuperUser,
                           "--auth=trust", "--encoding=UTF8", "--locale=C", "--no-sync"},
                          ServerAccount, Scratch.Path);
    if (!made.Succeeded)
        throw std::runtime_error("initdb failed in " + DataDir.string() + ":\n" + made.Output);
    // Only the socket in the scratch folder, which no other program uses; the data is
    // thrown away after the run, so nothing needs to survive a crash.
    WriteFile(DataDir / "postgresql.conf",
              "\nlisten_addresses = ''\n"
              "unix_socket_directories = " +
                  Quoted(Scratch.Path.string()) +
                  "\n"
                  "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n",
              std::ios::app);
    // PostgreSQL uses the first line that matches, so the order matters: members of the password
    // group must give a password, all other roles get in without one. The other way round, the
    // trust line would match everyone.
    WriteFile(DataDir / "pg_hba.conf",
              std::string("local all +") + PasswordGroup + " scram-sha-256\nlocal all all trust\n",
              std::ios::trunc);
    try {
        Start();
        PsqlOrThrow("postgres", {"-c", std::string("CREATE ROLE ") + PasswordGroup + " NOLOGIN"});
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the server and its
        // guardian are ended here.
        Stop();
        throw;
    }
}

// The body runs before the members are destroyed, so the scratch folder's path is still there for
// pg_ctl.
PgCluster::~PgCluster() {
    Stop();
}

void PgCluster::Start() {
    const auto log = Scratch.Path / "server.log";
    // With -l the server writes to the log and not to Run's pipe; holding that pipe open, it would
    // keep Run reading for as long as it lives. -w waits until the server accepts connections, up
    // to 60 seconds.
    const auto started = Run(
        {(BinDir / "pg_ctl").string(), "-D", DataDir.string(), "-l", log.string(), "-w", "-t", "60", "start"},
        ServerAccount, Scratch.Path);
    if (!started.Succeeded) {
        // A server that came up late must not outlive the program either.
        Run({(BinDir / "pg_ctl").string(), "-D", DataDir.string(), "-m", "immediate", "stop"}, ServerAccount,
            Scratch.Path);
        throw std::runtime_error("the PostgreSQL server did not start (pg_ctl start):\n" + started.Output +
                                 "\nits log:\n" + FileText(log));
    }
    // Set before the guardian is started: if that throws, the constructor's Stop still shuts the
    // server down.
    Running = true;
    StartGuardian();
}

// A child that waits for this program to end, however it ends (a crash, a signal, a
// time-out's kill), and then stops the server and removes the scratch folder, which the
// program's own clean-up never reached: no server is left behind.
void PgCluster::StartGuardian() {
    int lifeline[2];
    if (pipe2(lifeline, O_CLOEXEC) != 0)
        throw SystemError("pipe");
    // The shell takes the three paths as $0, $1 and $2, so spaces in them do no harm. The
    // semicolon lets the folder be removed even when the stop fails.
    std::vector<std::string> stop = {"/bin/sh",
                                     "-c",
                                     "\"$0\" -D \"$1\" -m immediate -w stop; rm -rf \"$2\"",
                                     (BinDir / "pg_ctl").string(),
                                     DataDir.string(),
                                     Scratch.Path.string()};
    auto environment = ChildEnvironment();
    const auto envp = Pointers(environment);
    const auto args = Pointers(stop);
    const std::string folder = Scratch.Path.string();
    const pid_t child = fork();
    if (child < 0)
        throw SystemError("fork");
    if (child == 0) {
        // Were the child to keep its own copy of the writing end, its read would never see end of
        // file.
        close(lifeline[1]);
        // Its own session: a Ctrl-C to the test program's terminal does not reach it.
        setsid();
        // Off the program's streams, the guardian does not keep a reader of the test output
        // waiting after the tests have ended.
        const int nothing = open("/dev/null", O_RDWR);
        if (nothing >= 0) {
            dup2(nothing, 0);
            dup2(nothing, 1);
            dup2(nothing, 2);
        }
        char byte;
        // Nothing is ever written to the pipe, so the read blocks until the last writing end
        // closes, which the kernel does for a program that dies.
        while (read(lifeline[0], &byte, 1) != 0 && errno == EINTR) {
        }
        BecomeAndExec(ServerAccount, folder.c_str(), args.data(), envp.data());
    }
    close(lifeline[0]);
    Guardian = child;
    Lifeline = lifeline[1];
}

// Each step resets its field, so a second call does nothing.
void PgCluster::Stop() {
    if (Running) {
        const auto stopped =
            Run({(BinDir / "pg_ctl").string(), "-D", DataDir.string(), "-m", "fast", "-w", "stop"},
                ServerAccount, Scratch.Path);
        Running = false;
        // Killed before the lifeline closes: on end of file the guardian would run its own stop
        // and delete the folder. If the stop failed, it is left alive to do just that.
        if (stopped.Succeeded && Guardian > 0)
            kill(Guardian, SIGKILL);
    }
    if (Lifeline >= 0) {
        // Otherwise the guardian stops the server the hard way now.
        close(Lifeline);
        Lifeline = -1;
    }
    if (Guardian > 0) {
        // Reaps the guardian and, where it had to act, waits until its stop and removal are done.
        while (waitpid(Guardian, nullptr, 0) < 0 && errno == EINTR) {
        }
        Guardian = -1;
    }
}

// A host that starts with a slash is a socket folder to libpq. The names go in unescaped, so they
// must not hold characters with a meaning in a URI, such as & or %.
std::string PgCluster::Uri(const std::string& database, const std::string& user) const {
    return "postgresql:///" + database + "?host=" + Scratch.Path.string() + "&user=" + user;
}

PgCluster::PsqlRun PgCluster::Psql(const std::string& database, const std::vector<std::string>& arguments,
                                   const std::string& user) const {
    // -X keeps the user's psqlrc out, and ON_ERROR_STOP makes a script's failed statement end psql
    // with a non-zero status, on which Succeeded rests.
    std::vector<std::string> argv = {(BinDir / "psql").string(), "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d",
                                     Uri(database, user)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // psql runs as the caller and in the caller's folder, so relative file names in `arguments`
    // keep their meaning.
    const auto outcome = Run(argv);
    return {outcome.Succeeded, outcome.Output};
}

std::string PgCluster::PsqlOrThrow(const std::string& database, const std::vector<std::string>& arguments,
                                   const std::string& user) const {
    auto run = Psql(database, arguments, user);
    if (!run.Succeeded)
        throw std::runtime_error("psql on " + database + " as " + user + " failed:\n" + run.Output);
    // Holds standard error too, so notices can stand among the query's rows.
    return run.Output;
}

std::string PgCluster::CreateDatabase() {
    // Counted up before the attempt, test_1 first, so a name is not tried again after a failure.
    const auto name = "test_" + std::to_string(++DatabasesMade);
    PsqlOrThrow("postgres", {"-c", "CREATE DATABASE " + name});
    return name;
}

namespace {

class PgClusterEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        try {
            Cluster = std::make_unique<PgCluster>();
        } catch (const std::exception& error) {
            // Kept for TheCluster, which repeats it in each test that asks.
            Failure = error.what();
            // Not fatal: every test that needs the cluster then fails with this reason too.
            ADD_FAILURE() << "no PostgreSQL cluster for the tests: " << Failure;
        }
    }
    // Stops the server after the last test, while the program is still fully alive.
    void TearDown() override { Cluster.reset(); }

    std::unique_ptr<PgCluster> Cluster;
    std::string Failure = "the cluster was not started";
};

// Registered during static initialization, before the tests run; googletest owns the object and
// this pointer only borrows it.
PgClusterEnvironment* const Environment =
    static_cast<PgClusterEnvironment*>(testing::AddGlobalTestEnvironment(new PgClusterEnvironment));

} // namespace

// Returns null when there is no cluster, with the failure already recorded; callers must check
// before use.
PgCluster* TheCluster() {
    if (!Environment->Cluster)
        ADD_FAILURE() << "no PostgreSQL cluster for the tests: " << Environment->Failure;
    return Environment->Cluster.get();
}

void PgDatabaseTest::SetUp() {
    ClusterOfTest = TheCluster();
    // A fatal failure in SetUp keeps the test's body from running, so tests can use ClusterOfTest
    // and Database unchecked.
    ASSERT_NE(ClusterOfTest, nullptr);
    try {
        Database = ClusterOfTest->CreateDatabase();
    } catch (const std::exception& error) {
        FAIL() << "no database for the test: " << error.what();
    }
}
