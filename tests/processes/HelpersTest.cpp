// Helpers run real child processes: small shell scripts in a private helper folder, found
// through ZELMOR_HELPERS in debug mode.
#include "Helpers.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace zelmor;
using zelmor::test::EnvGuard;
using zelmor::test::runTask;

namespace {

// Gives each test a folder of its own that serves as the helper folder. SetUp switches debug mode
// on as well, because the folder override counts only there; a test that changes ZELMOR_DEBUG is
// looking at the installed helpers again.
class HelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        qputenv("ZELMOR_DEBUG", "1");
        qputenv("ZELMOR_HELPERS", dir.path().toLocal8Bit());
    }

    // The first line lets the kernel start the file directly as a program. With executable false
    // the file exists but lacks the execute bit, which a lookup must treat like a missing helper.
    void script(const QString& name, const QByteArray& body, bool executable = true) {
        const QString path = dir.filePath(name);
        test::writeFile(path, "#!/bin/sh\n" + body);
        QFile::setPermissions(path, executable ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                               : QFile::ReadOwner | QFile::WriteOwner);
    }

    // Runs the task to its end and gives the message of its ZelmorError. Exceptions of other types
    // pass through to the test. A task that succeeds gives a text that matches no expected
    // message, so the comparison fails visibly.
    static QString failureOf(QCoro::Task<QStringList> task) {
        try {
            runTask(std::move(task));
        } catch (const ZelmorError& e) {
            return e.message;
        }
        return QStringLiteral("<no error>");
    }

    EnvGuard debug{"ZELMOR_DEBUG"};
    EnvGuard helpers{"ZELMOR_HELPERS"};
    QTemporaryDir dir;
};

TEST_F(HelpersTest, HelperFolderIsTheOverrideOnlyInDebugMode) {
    script(QStringLiteral("tool"), "exit 0\n");
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../libexec/zelmor/tool");
    // ZELMOR_HELPERS stays set in every case, so ZELMOR_DEBUG alone decides. Only the exact text
    // "1" counts: "1 " and "01" are not debug mode, although they would read as the number one.
    const struct {
        const char* debug;  // nullptr: unset
        QString expected;
    } cases[] = {
        {"1", dir.filePath("tool")},
        {nullptr, installed},
        {"0", installed},
        {"1 ", installed},
        {"01", installed},
    };
    for (const auto& c : cases) {
        if (c.debug) qputenv("ZELMOR_DEBUG", c.debug);
        else qunsetenv("ZELMOR_DEBUG");
        QString got;
        try {
            got = Helpers::executableURL(QStringLiteral("tool"));
        } catch (const ZelmorError&) {
            got = installed;  // no such helper in the build tree: the installed folder was searched
        }
        // The first case cannot pass by way of the catch above, since it expects the override and
        // not the installed path.
        EXPECT_EQ(got, c.expected) << (c.debug ? c.debug : "unset");
    }
}

TEST_F(HelpersTest, MissingOrNotExecutableHelperIsTheSameError) {
    script(QStringLiteral("plain"), "exit 0\n", false);
    // A folder usually carries execute bits too, so testing the permission alone would take it for
    // a program.
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    for (const QString& name : {QStringLiteral("absent"), QStringLiteral("plain"), QStringLiteral("folder")}) {
        try {
            Helpers::executableURL(name);
            ADD_FAILURE() << name.toStdString();
        } catch (const ZelmorError& e) {
            EXPECT_EQ(e.message, "В приложении не хватает " + name + ". Скачай Zelmor заново.");
        }
        // run has to deliver the error through its task. Thrown by the call itself, it would
        // escape while the argument is built, before failureOf has entered its try block.
        EXPECT_EQ(failureOf(Helpers::run(name, {})), "В приложении не хватает " + name + ". Скачай Zelmor заново.");
    }
    // The real helper of the build tree is found beside the binaries.
    qunsetenv("ZELMOR_DEBUG");
    EXPECT_EQ(Helpers::executableURL(QStringLiteral("zelmor-whisper")),
              QDir::cleanPath(test::helperDir() + "/zelmor-whisper"));
}

TEST_F(HelpersTest, RunKeepsTheLastFortyLinesOfMergedOutput) {
    // Odd lines go to standard output and even ones to standard error. Getting them back in
    // counting order shows that both streams share one channel; two separate ones could mix the
    // order.
    script(QStringLiteral("chatty"), "i=1; while [ $i -le 100 ]; do if [ $((i % 2)) = 0 ]; then echo line$i >&2; "
                                     "else echo line$i; fi; i=$((i + 1)); done\n");
    const QStringList lines = runTask(Helpers::run(QStringLiteral("chatty"), {}));
    QStringList expected;
    // Of 100 lines the last 40 remain, so the first one kept is 61.
    for (int i = 61; i <= 100; ++i) expected << QStringLiteral("line%1").arg(i);
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(Helpers::registeredCount(), 0);
}

TEST_F(HelpersTest, ArgumentsReachTheHelperUnchanged) {
    script(QStringLiteral("echoargs"), "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
    // A shell between the program and the helper would expand $HOME and *, split "two words" and
    // run the part after the semicolon. The script prints one argument per line, so the output
    // lines must equal the argument list.
    const QStringList args{QStringLiteral("two words"), QStringLiteral("$HOME"), QStringLiteral("a;echo x"),
                           QStringLiteral("'q\"uo`t`es'"), QStringLiteral("Привет"), QStringLiteral("*")};
    EXPECT_EQ(runTask(Helpers::run(QStringLiteral("echoargs"), args)), args);
}

TEST_F(HelpersTest, FailureStatusGivesNameCodeAndLastLines) {
    script(QStringLiteral("three"), "echo one; echo two >&2; echo three; exit 2\n");
    script(QStringLiteral("silent"), "exit 1\n");
    script(QStringLiteral("many"), "for i in 1 2 3 4 5 6 7 8 9 10; do echo l$i; done; exit 3\n");
    script(QStringLiteral("killed"), "kill -9 $$\n");
    // The message is the helper's name, the code and a line break, followed by at most the last
    // eight lines of output. For "many", which prints l1 to l10, that drops l1 and l2; a silent
    // helper leaves nothing after the line break.
    EXPECT_EQ(failureOf(Helpers::run(QStringLiteral("three"), {})), "three: код 2\none\ntwo\nthree");
    EXPECT_EQ(failureOf(Helpers::run(QStringLiteral("silent"), {})), "silent: код 1\n");
    EXPECT_EQ(failureOf(Helpers::run(QStringLiteral("many"), {})), "many: код 3\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10");
    // For a helper ended by a signal, the signal number takes the place of the exit status: kill
    // -9 gives 9.
    EXPECT_EQ(failureOf(Helpers::run(QStringLiteral("killed"), {})), "killed: код 9\n");
    EXPECT_EQ(Helpers::registeredCount(), 0);
}

TEST_F(HelpersTest, ProgressLinesCallTheHandler) {
    script(QStringLiteral("progress"),
           "echo 'progress = 42%'\n"
           "echo 'progress=7%'\n"
           "echo 'progress = 42 %'\n"
           "echo 'whisper: progress = 100% done'\n"
           "echo 'progress = 5%'; echo 'progress = 5%'\n"
           "echo 'no progress here'\n"
           "printf 'progress = 64%%'\n");  // a last line without a line end still counts
    std::vector<double> seen;
    const QStringList lines = runTask(
        Helpers::runWithProgress(QStringLiteral("progress"), {}, [&](double f) { seen.push_back(f); }));
    // Six of the eight lines count. Spaces around the equals sign are optional and text may
    // surround the match, but "42 %" with a space before the percent sign is not progress. The
    // repeated 5% is reported twice.
    EXPECT_EQ(seen, (std::vector<double>{0.42, 0.07, 1.0, 0.05, 0.05, 0.64}));
    EXPECT_EQ(lines.size(), 8);  // progress lines are kept like any other

    seen.clear();
    script(QStringLiteral("half"), "echo 'progress = 50%'\necho 'progress = 0%'\n");
    // The last two arguments are the part, counted from zero, and the number of parts. Part 1 of 2
    // covers the upper half: 50% gives (1 + 0.5) / 2 = 0.75 and 0% gives 0.5. The value may go
    // down, as it does here.
    runTask(Helpers::runPartWithProgress(QStringLiteral("half"), {}, [&](double f) { seen.push_back(f); }, 1, 2));
    EXPECT_EQ(seen, (std::vector<double>{0.75, 0.5}));

    // Without a handler progress lines are just lines.
    EXPECT_EQ(runTask(Helpers::run(QStringLiteral("half"), {})).size(), 2);
}

TEST_F(HelpersTest, HelperWhoseOutputIsNoLongerReadIsEnded) {
    const QString pidFile = dir.filePath(QStringLiteral("pid"));
    // exec puts sleep in the shell's place under the same process id, so the id written to the
    // file is that of the process which must end. Without it the shell could be gone while sleep
    // lived on.
    script(QStringLiteral("stuck"), "echo $$ > '" + pidFile.toUtf8() + "'\necho 'progress = 1%'\nexec sleep 600\n");
    const int before = Helpers::registeredCount();
    // The handler throws in the middle of the helper's output. The caller must get that very
    // exception, and by then the child has to be ended and out of the registry, as nobody would
    // read its output any more.
    const QString message = failureOf(Helpers::runWithProgress(QStringLiteral("stuck"), {}, [](double) {
        throw ZelmorError(QStringLiteral("обработчик упал"));
    }));
    EXPECT_EQ(message, QStringLiteral("обработчик упал"));
    EXPECT_EQ(Helpers::registeredCount(), before);
    const pid_t pid = pid_t(test::readFile(pidFile).trimmed().toInt());
    ASSERT_GT(pid, 0);
    // Neither running nor a zombie: terminated and reaped.
    EXPECT_NE(::kill(pid, 0), 0);
    // Reached with a live process only if the expectation above failed: a helper sleeping for ten
    // minutes should not outlast the test.
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
}

TEST_F(HelpersTest, LaunchAndForgetKeepTheRegistryByIdentity) {
    const int before = Helpers::registeredCount();
    auto stranger = std::make_shared<ChildProcess>(QStringLiteral("/bin/true"), QStringList{});
    // This process was never launched, and forgetting it must leave the count alone.
    Helpers::forget(stranger);
    EXPECT_EQ(Helpers::registeredCount(), before);

    auto child = std::make_shared<ChildProcess>(QStringLiteral("/bin/sh"), QStringList{"-c", "echo hi; exit 4"});
    Helpers::launch(child);
    EXPECT_EQ(Helpers::registeredCount(), before + 1);
    auto twin = std::make_shared<ChildProcess>(QStringLiteral("/bin/sh"), QStringList{"-c", "echo hi; exit 4"});
    Helpers::forget(twin);  // an equal but different process is not this one
    EXPECT_EQ(Helpers::registeredCount(), before + 1);
    EXPECT_EQ(child->readLine(), QByteArray("hi"));
    // nullopt marks the end of the output, as distinct from an empty line.
    EXPECT_EQ(child->readLine(), std::nullopt);
    EXPECT_EQ(child->waitForExit(), 4);
    EXPECT_FALSE(child->endedBySignal());
    // Whoever launches a child directly also has to forget it; run does both by itself, which is
    // why the tests above find the registry empty afterwards.
    Helpers::forget(child);
    EXPECT_EQ(Helpers::registeredCount(), before);

    auto missing = std::make_shared<ChildProcess>(dir.filePath("nothing-here"), QStringList{});
    // A program that cannot be started must not stay behind in the registry.
    EXPECT_THROW(Helpers::launch(missing), ZelmorError);
    EXPECT_EQ(Helpers::registeredCount(), before);
}

TEST_F(HelpersTest, EnvironmentAdditionsAndNullOutput) {
    EnvGuard keep{"ZELMOR_TEST_KEEP", "kept"};
    EnvGuard dropped{"ZELMOR_TEST_DROP_ME", "dropped"};
    // The line printed covers four cases: an inherited variable, an added one, an inherited one
    // replaced (SetUp made ZELMOR_DEBUG 1, the child sees 0) and one removed by its prefix.
    // ZELMOR_TEST_KEEP shares only part of the dropped prefix and stays.
    auto child = std::make_shared<ChildProcess>(
        QStringLiteral("/bin/sh"),
        QStringList{"-c", "echo \"$ZELMOR_TEST_KEEP $ZELMOR_TEST_NEW $ZELMOR_DEBUG [$ZELMOR_TEST_DROP_ME]\""});
    child->setEnvironmentVariable(QStringLiteral("ZELMOR_TEST_NEW"), QStringLiteral("новое"));
    child->setEnvironmentVariable(QStringLiteral("ZELMOR_DEBUG"), QStringLiteral("0"));
    child->dropEnvironmentPrefix(QStringLiteral("ZELMOR_TEST_DROP"));
    Helpers::launch(child);
    EXPECT_EQ(child->readLine(), QStringLiteral("kept новое 0 []").toUtf8());
    EXPECT_EQ(child->waitForExit(), 0);
    Helpers::forget(child);

    auto quiet = std::make_shared<ChildProcess>(QStringLiteral("/bin/sh"), QStringList{"-c", "echo lost"});
    quiet->setOutput(ChildProcess::Output::Null);
    Helpers::launch(quiet);
    // With Null output there is nothing to read from: the descriptor is -1 and the first readLine
    // already reports the end. The exit status is still available.
    EXPECT_EQ(quiet->outputFd(), -1);
    EXPECT_EQ(quiet->readLine(), std::nullopt);
    EXPECT_EQ(quiet->waitForExit(), 0);
    Helpers::forget(quiet);
}

// stopAll cannot be undone in a process, so it runs in a child process of its own.
void stopAllScenario(const QString& folder) {
    // The child leaves by exit(), past every destructor: it removes its own copy of the folder.
    const auto finish = [&folder](int status) {
        QDir(folder).removeRecursively();
        // Each failed check leaves with a status of its own, from 10 to 15, so the death test's
        // report tells which step went wrong.
        std::exit(status);
    };
    qputenv("ZELMOR_DEBUG", "1");
    qputenv("ZELMOR_HELPERS", folder.toLocal8Bit());
    // The runner has started and registered its child by the time it first suspends.
    auto running = Helpers::run(QStringLiteral("sleeper"), {});
    if (Helpers::registeredCount() != 1) finish(10);
    auto owned = std::make_shared<ChildProcess>(QStringLiteral("/bin/sleep"), QStringList{"600"});
    owned->setOutput(ChildProcess::Output::Null);
    Helpers::launch(owned);
    Helpers::stopAll();
    // 15 is the number of SIGTERM. endedBySignal tells it from a program that itself exited with
    // status 15. stopAll does not take over the waiting: the owner still waits for its child and
    // forgets it.
    if (runTask(Helpers::waitForExit(owned)) != 15 || !owned->endedBySignal()) finish(15);
    Helpers::forget(owned);
    QString message;
    try {
        // A run that was under way when stopAll came ends as an ordinary failure with the signal's
        // number. Only runs started afterwards are Cancelled.
        runTask(std::move(running));
    } catch (const ZelmorError& e) {
        message = e.message;
    }
    if (!message.startsWith(QStringLiteral("sleeper: код 15\n"))) finish(11);
    try {
        runTask(Helpers::run(QStringLiteral("sleeper"), {}));
        finish(12);
    } catch (const Helpers::Cancelled&) {
    }
    auto direct = std::make_shared<ChildProcess>(QStringLiteral("/bin/true"), QStringList{});
    try {
        Helpers::launch(direct);
        finish(13);
    } catch (const Helpers::Cancelled&) {
    }
    // The pid of -1 shows that the refused child was not started at all. A count of 0 also
    // confirms that the interrupted run removed its own entry.
    if (direct->pid() != -1 || Helpers::registeredCount() != 0) finish(14);
    finish(0);
}

TEST_F(HelpersTest, StopAllTerminatesRunningHelpersAndRefusesNewOnes) {
    // exec lets SIGTERM reach sleep itself and not a shell waiting for it.
    script(QStringLiteral("sleeper"), "exec sleep 600\n");
    // In this style the death test starts the test program afresh and runs this test again up to
    // EXPECT_EXIT, so the child does not begin as a fork of a process with several threads.
    // stopAll then takes effect in that child alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stopAllScenario(dir.path()), ::testing::ExitedWithCode(0), "");
}

// Whether a process still runs (a zombie left to a parent that does not reap counts as ended).
bool running(pid_t pid) {
    const QByteArray stat = test::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process name stands in parentheses and may itself hold spaces or parentheses, so the
    // state is found from the last one. In "123 (sleep) S 1" that is position 10 and the state S
    // is at 12. Text without a parenthesis, as for a process that is gone, counts as not running.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

bool endsWithin(pid_t pid, int ms) {
    // The process may not be a child of this one, so it cannot be waited for and is polled every
    // 20 ms. The final check catches an end during the last pause.
    for (int waited = 0; running(pid) && waited < ms; waited += 20) QThread::msleep(20);
    return !running(pid);
}

// The program is killed outright while a helper runs that was started from a thread that has
// ended since.
void killedWithAHelper(const QString& pidFile) {
    auto child = std::make_shared<ChildProcess>(QStringLiteral("/bin/sleep"), QStringList{"600"});
    child->setOutput(ChildProcess::Output::Null);
    // Linux sends a parent-death signal when the thread that created the child ends, not when the
    // whole process does. A helper tied to this short-lived thread would be gone soon after the
    // join.
    std::thread([&] { Helpers::launch(child); }).join();
    test::writeFile(pidFile, QByteArray::number(child->pid()));
    // The end of the starting thread is not the end of the program: the helper goes on.
    auto second = std::make_shared<ChildProcess>(QStringLiteral("/bin/true"), QStringList{});
    Helpers::launch(second);
    second->waitForExit();
    // tryReap succeeds only if the helper has already ended. Status 3 is not the SIGKILL that the
    // death test expects, so an early end of the helper fails the test.
    if (child->tryReap() || !running(child->pid())) std::_Exit(3);
    ::raise(SIGKILL);
}

TEST(HelpersDeathTest, HelpersDieWithTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test's child runs this test again from its start; it writes to the parent's file.
    constexpr const char* pidFileVariable = "ZELMOR_TEST_PID_FILE";
    std::optional<QTemporaryDir> dir;
    // Only the first run finds the variable unset and creates the folder. The child inherits the
    // variable and keeps dir empty, so the folder has one owner, which survives the SIGKILL and
    // can read the pid afterwards.
    if (!qEnvironmentVariableIsSet(pidFileVariable)) {
        dir.emplace();
        qputenv(pidFileVariable, QFile::encodeName(dir->filePath("pid")));
    }
    const QString pidFile = qEnvironmentVariable(pidFileVariable);
    EXPECT_EXIT(killedWithAHelper(pidFile), ::testing::KilledBySignal(SIGKILL), "");
    qunsetenv(pidFileVariable);
    const pid_t pid = pid_t(test::readFile(pidFile).toInt());
    ASSERT_GT(pid, 0);
    // The helper ends some time after the program has died, so the test allows it up to 30
    // seconds.
    EXPECT_TRUE(endsWithin(pid, 30000));
    if (running(pid)) ::kill(pid, SIGKILL);
}

// A helper gets no descriptor of the program's (here a file opened without close-on-exec, as the
// track writer's library opens its files), default signal handling, and runs as batch work below
// the interface.
TEST_F(HelpersTest, AHelperStartsCleanAndAsBatchWork) {
    const QString leaked = dir.filePath(QStringLiteral("live-track.caf"));
    const int fd = ::open(QFile::encodeName(leaked).constData(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // In /proc/PID/stat field 41 is the scheduling policy and field 19 the nice value. Cutting at
    // spaces works because the name "inspect" has none. Inside $(...) the shell's $$ is still the
    // main shell, the process started as the helper.
    script(QStringLiteral("inspect"),
           "for f in /proc/$$/fd/*; do echo \"fd ${f##*/} $(readlink \"$f\")\"; done\n"
           "echo \"policy $(cut -d' ' -f41 /proc/$$/stat)\"\n"
           "echo \"nice $(cut -d' ' -f19 /proc/$$/stat)\"\n");
    const QStringList lines = runTask(Helpers::run(QStringLiteral("inspect"), {}));
    for (const QString& line : lines) EXPECT_FALSE(line.contains(leaked)) << line.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("fd 0 /dev/null"))) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("policy 3"))) << lines.join('\n').toStdString();  // SCHED_BATCH
    EXPECT_TRUE(lines.contains(QStringLiteral("nice 10"))) << lines.join('\n').toStdString();

    // The signal state as the program itself finds it after the exec (a shell changes its own).
    ::signal(SIGUSR2, SIG_IGN);
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/grep"), dir.filePath(QStringLiteral("signals"))));
    // An ignored signal stays ignored across exec, so without a reset by the launcher the SIGUSR2
    // setting above would reach the helper.
    const QStringList signalLines =
        runTask(Helpers::run(QStringLiteral("signals"), {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}));
    ::signal(SIGUSR2, SIG_DFL);
    ::close(fd);
    // Signals 1 to 31 (the C library keeps some above for itself).
    ASSERT_EQ(signalLines.size(), 2);
    // "SigBlk:" and a tab take eight characters, the hexadecimal mask follows. Signal n is bit n -
    // 1, so 0x7fffffff covers signals 1 to 31.
    for (const QString& line : signalLines) EXPECT_EQ(line.mid(8).toULongLong(nullptr, 16) & 0x7fffffffu, 0u) << line.toStdString();
}

// A line is cut at 64 KiB and the rest of it, up to its end, dropped; the lines after it arrive.
TEST_F(HelpersTest, OverlongLinesAreCut) {
    const QByteArray limit = QByteArray::number(ChildProcess::longestLine);
    // The lines try the limit from several sides: far too long, too long with a carriage return in
    // the dropped part, exactly at the limit and so kept whole, and 8 MB without a line end. The
    // exit status of 1 makes the kept lines visible in the error message; five lines fit within
    // the eight it shows.
    script(QStringLiteral("long"),
           "head -c 300000 /dev/zero | tr '\\0' x\n"
           "echo\n"
           "echo 'progress = 5%'\n"
           "head -c 70000 /dev/zero | tr '\\0' y\n"
           "printf '\\r\\n'\n"
           "head -c " + limit + " /dev/zero | tr '\\0' z\n"
           "echo\n"
           "head -c 8000000 /dev/zero | tr '\\0' w\n"  // the last line, without a line end
           "exit 1\n");
    std::vector<double> seen;
    const QString message =
        failureOf(Helpers::runWithProgress(QStringLiteral("long"), {}, [&](double f) { seen.push_back(f); }));
    const qsizetype n = ChildProcess::longestLine;
    EXPECT_EQ(message, QStringLiteral("long: код 1\n") + QString(n, u'x') + QStringLiteral("\nprogress = 5%\n") +
                           QString(n, u'y') + u'\n' + QString(n, u'z') + u'\n' + QString(n, u'w'));
    // The short line between two cut ones is still recognized as progress, so dropping a line's
    // rest stops exactly at its end.
    EXPECT_EQ(seen, std::vector<double>{0.05});
}

TEST(WordTokens, WordsAreLowerCasedWithYoReadAsYe) {
    // Words keep their order and their repeats. An underscore, digits of other scripts and
    // combining marks belong to a word, and text of punctuation alone gives no words. Apart from
    // yo, letters are only lower-cased: ß does not become ss, and e with a separate accent is not
    // joined into one character.
    const struct {
        QString text;
        QStringList words;
    } cases[] = {
        {QStringLiteral("Ёлка, 2 ЁЖИКА!"), {"елка", "2", "ежика"}},
        {QStringLiteral("Ещё раз, ещё!"), {"еще", "раз", "еще"}},
        {QStringLiteral(""), {}},
        {QStringLiteral(" ... — !? "), {}},
        {QStringLiteral("snake_case and CamelCase"), {"snake_case", "and", "camelcase"}},
        {QStringLiteral("e\u0301cole"), {QStringLiteral("e\u0301cole")}},  // a combining mark stays in the word
        {QStringLiteral("Straße ΣΟΦΙΑ"), {QStringLiteral("straße"), QStringLiteral("σοφια")}},
        {QStringLiteral("٣ apples"), {QStringLiteral("٣"), QStringLiteral("apples")}},
    };
    for (const auto& c : cases) EXPECT_EQ(wordTokens(c.text), c.words) << c.text.toStdString();
}

}  // namespace
