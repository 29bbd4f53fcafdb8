#pragma once

// A private PostgreSQL cluster for the tests of one program: made with initdb in a scratch
// folder, listening only on a Unix socket in that folder (no TCP port), stopped when the
// program ends, however it ends. Each test that derives from PgDatabaseTest gets a
// database of its own. A machine without PostgreSQL's server fails these tests with a
// message that says so: they never pass by doing nothing.
//
// initdb and postgres refuse to run as root: a root test program runs them as the system
// user the postgresql package makes ("postgres"), or as "nobody", with the folder made
// theirs.

#include "support/scratch_dir.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class PgCluster {
  public:
    // The role initdb makes: it owns the cluster and logs in without a password.
    static constexpr const char* SuperUser = "tavrenix_test";
    // Members of this role log in with their password (scram-sha-256); all others are
    // let in on the socket without one.
    static constexpr const char* PasswordGroup = "password_login";

    // Throws std::runtime_error with what went wrong and the server's log.
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // postgresql:///<database>?host=<socket folder>&user=<user>
    std::string Uri(const std::string& database, const std::string& user = SuperUser) const;
    const std::filesystem::path& SocketFolder() const { return Scratch.Path; }

    struct PsqlRun {
        bool Succeeded;
        std::string Output; // psql's standard output and errors, in order
    };
    // Runs psql -X -v ON_ERROR_STOP=1 with `arguments` (-c SQL, -f file) on `database`
    // as `user`.
    PsqlRun Psql(const std::string& database, const std::vector<std::string>& arguments,
                 const std::string& user = SuperUser) const;
    // The same, throwing with psql's output when it fails.
    std::string PsqlOrThrow(const std::string& database, const std::vector<std::string>& arguments,
                            const std::string& user = SuperUser) const;

    // A new, empty database; its name.
    std::string CreateDatabase();

  private:
    void Start();
    void Stop();
    void StartGuardian();

    ScratchDir Scratch;
    std::filesystem::path BinDir;
    std::filesystem::path DataDir;
    std::optional<std::pair<uid_t, gid_t>> ServerAccount; // when this program runs as root
    pid_t Guardian = -1;
    int Lifeline = -1;
    bool Running = false;
    int DatabasesMade = 0;
};

// The cluster of this test program, started before its first test. Fails the calling test
// (with the reason) and returns null when there is none.
PgCluster* TheCluster();

// A test with a fresh database on the program's cluster.
class PgDatabaseTest : public testing::Test {
  protected:
    void SetUp() override;

    PgCluster& Cluster() { return *ClusterOfTest; }
    std::string Uri(const std::string& user = PgCluster::SuperUser) const {
        return ClusterOfTest->Uri(Database, user);
    }

    PgCluster* ClusterOfTest = nullptr;
    std::string Database;
};
