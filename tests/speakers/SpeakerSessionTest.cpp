/*
 * Drives SpeakerSession with scripted diarization engines and checks its events, quick answers,
 * report and saved voice library. A test queues answers in Script: process() feeds the diarizer
 * and whoNow() the quick check, and the engines take them in order, so the audio passed in is just
 * silence of a chosen length. Voices are unit vectors built at known distances, which makes
 * threshold cases exact. Session calls are coroutines that run() drives to their end, except in
 * the last test, where a Gate parks the diarizer while other calls go through.
 */
#include "SpeakerSession.h"
#include "SpeakersKit.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cmath>
#include <coroutine>
#include <deque>
#include <mutex>
#include <variant>

using namespace zelmor;
using zelmor::test::readFile;
using zelmor::test::writeFile;

namespace {

// The session numbers the voices it cannot name with these labels, so the tests compare against
// them literally. The two personal names below come from a voice library or from a rename.
const QString one = QStringLiteral(u"Собеседник 1");
const QString two = QStringLiteral(u"Собеседник 2");
const QString three = QStringLiteral(u"Собеседник 3");
const QString anna = QStringLiteral(u"Анна");
const QString bob = QStringLiteral(u"Борис");

// A unit vector of 256 values: `near` on axis 0 and the rest on `axis`, so that its distance
// from axis 0 is 1 − near.
std::vector<float> toward(float near, int axis) {
    std::vector<float> v(256, 0.0f);
    v[0] = near;
    // Keeps the length at 1: near 0.6 leaves 0.8 here, since 0.36 + 0.64 = 1. The axis must not be
    // 0, or this line would overwrite the component just set.
    v[size_t(axis)] = std::sqrt(1.0f - near * near);
    return v;
}
// Two different axes are orthogonal, which the session reports as distance 1.00, so such voices do
// not match each other.
std::vector<float> axis(int a) {
    std::vector<float> v(256, 0.0f);
    v[size_t(a)] = 1;
    return v;
}
// A library voice at distance d from axis 0.
Voice libraryVoice(double d, int otherAxis) { return Voice{toward(float(1 - d), otherAxis), 100, true, std::nullopt}; }

// An exception thrown inside the task comes out of this call, which the EXPECT_THROW and try
// blocks below depend on.
template <typename T>
T run(QCoro::Task<T> task) {
    return test::runTask(std::move(task));
}

// The label groups segments within one answer. It says nothing across answers: the tests reuse "A"
// and "X" for different voices, and the embedding decides who it is.
DiarizedSegment seg(const char* label, std::vector<float> embedding, float start, float end) {
    return DiarizedSegment{QString::fromUtf8(label), std::move(embedding), start, end};
}

// Opens from the test's thread; the engine waiting on it is resumed there.
class Gate {
public:
    struct Wait {
        Gate* gate;
        bool await_ready() const {
            std::lock_guard lock(gate->mutex_);
            return gate->open_;
        }
        // The gate may open between await_ready and this call, so the flag is read again under the
        // lock. Returning false lets the coroutine go on at once; without the check its handle
        // would be stored after open() had run and nobody would resume it.
        bool await_suspend(std::coroutine_handle<> h) const {
            std::lock_guard lock(gate->mutex_);
            if (gate->open_) return false;
            gate->waiting_ = h;
            return true;
        }
        void await_resume() const {}
    };
    Wait wait() { return Wait{this}; }
    // Polled by the test while the session's thread may be storing the handle, hence the lock.
    bool waiting() {
        std::lock_guard lock(mutex_);
        return bool(waiting_);
    }
    void open() {
        std::coroutine_handle<> h;
        {
            std::lock_guard lock(mutex_);
            open_ = true;
            // The handle is taken out under the lock but resumed after it is released: the
            // coroutine goes on inside resume(), and waiting on the gate again there would lock
            // the same non-recursive mutex twice.
            h = std::exchange(waiting_, {});
        }
        if (h) h.resume();
    }

private:
    std::mutex mutex_;
    bool open_ = false;
    std::coroutine_handle<> waiting_;
};

// Marker answers: instead of returning segments the engine throws NoSpeechError for the first and
// DiarizationError for the second.
struct NoSpeech {};
struct Broken {};
using Answer = std::variant<std::vector<DiarizedSegment>, NoSpeech, Broken>;

// What the two engines answer, in order; the first engine made is the session's diarizer.
struct Script {
    // Index 0 belongs to the diarizer and index 1 to the quick check, here and in the other pairs.
    // No lock guards the script, so a test must touch it between engine calls or while the
    // diarizer is parked at the gate.
    std::deque<Answer> answers[2];
    bool failPrepare[2] = {false, false};
    // Indices of the engines whose prepare succeeded, in order; a failing one is not entered.
    std::vector<int> prepared;
    std::vector<size_t> sampleCounts[2];
    Gate* gate = nullptr;  // the diarizer waits here when set
    int made = 0;
    std::vector<std::thread::id> threads;  // where the engines ran
};

class ScriptedEngine : public DiarizationEngine {
public:
    ScriptedEngine(Script& script, int index) : script_(script), index_(index) {}

    QCoro::Task<void> prepare() override {
        script_.threads.push_back(std::this_thread::get_id());
        // The index in the message lets a test tell which of the two engines failed.
        if (script_.failPrepare[index_]) throw DiarizationError("prepare " + std::to_string(index_));
        script_.prepared.push_back(index_);
        co_return;
    }

    QCoro::Task<std::vector<DiarizedSegment>> diarize(std::vector<float> samples) override {
        script_.threads.push_back(std::this_thread::get_id());
        script_.sampleCounts[index_].push_back(samples.size());
        // Only the diarizer stops at the gate, so a quick check can finish meanwhile. Its answer
        // is taken from the queue after the wait, not before.
        if (index_ == 0 && script_.gate) co_await script_.gate->wait();
        // An empty queue counts as silence, so a call without a scripted answer ends in
        // NoSpeechError.
        if (script_.answers[index_].empty()) throw NoSpeechError();
        Answer answer = std::move(script_.answers[index_].front());
        script_.answers[index_].pop_front();
        if (std::holds_alternative<NoSpeech>(answer)) throw NoSpeechError();
        if (std::holds_alternative<Broken>(answer)) throw DiarizationError("broken");
        // Both markers are ruled out by now, so alternative 0, the segments, is what the variant
        // holds.
        co_return std::get<0>(std::move(answer));
    }

private:
    Script& script_;
    int index_;
};

class Session : public ::testing::Test {
protected:
    // The 0.42 is the matching threshold that the distances in the tests are chosen around: 0.30
    // and 0.36 lie below it, 0.55 above.
    std::unique_ptr<SpeakerSession> make(VoiceLibrary library, std::set<QString> expected = {}, bool askKnown = true) {
        return std::make_unique<SpeakerSession>(std::move(library), 0.42, askKnown, std::move(expected),
                                                [this](const DiarizationConfig& config) {
                                                    configs.push_back(config);
                                                    // A session makes two engines, so the parity of the
                                                    // counter gives indices 0 and 1 again for every
                                                    // further session a test creates from the same
                                                    // script.
                                                    return std::make_unique<ScriptedEngine>(script, script.made++ % 2);
                                                });
    }
    // Queues the answer before starting the call, as the engine reads it while the call runs. The
    // offset is the block's start in the recording, in seconds; segment times are relative to it.
    std::vector<SpeakerEvent> process(SpeakerSession& s, std::vector<DiarizedSegment> segments, double offset = 0) {
        script.answers[0].push_back(std::move(segments));
        return run(s.process(std::vector<float>(16000), offset));
    }
    // `at` is the moment the samples end: with the defaults, five seconds ending at 100 cover 95
    // to 100.
    SpeakerSession::WhoNow whoNow(SpeakerSession& s, std::vector<DiarizedSegment> segments, double at = 100,
                                  size_t samples = 5 * 16000) {
        script.answers[1].push_back(std::move(segments));
        return run(s.whoNow(std::vector<float>(samples), at));
    }
    static Report report(SpeakerSession& s) { return run(s.report()); }

    // The engines keep a reference to this, so it must outlive the sessions; those are locals of
    // the test bodies and end before the fixture does.
    Script script;
    std::vector<DiarizationConfig> configs;
    QTemporaryDir dir;
};

TEST_F(Session, EnginesAreMadeWithTheDefaultsAndPreparedInOrder) {
    auto s = make({});
    ASSERT_EQ(configs.size(), 2u);
    for (const DiarizationConfig& c : configs) {
        EXPECT_EQ(c.sampleRate, 16000);
        EXPECT_EQ(c.windowSeconds, 10.0);
        EXPECT_EQ(c.clusteringThreshold, 0.6);
        EXPECT_TRUE(c.excludeOverlap);
        EXPECT_FALSE(c.exclusiveSegments);
        EXPECT_FALSE(c.embeddingExport);
    }
    run(s->prepare());
    EXPECT_EQ(script.prepared, (std::vector<int>{0, 1}));
    // The engines run on the session's own thread, not the caller's.
    for (const auto& id : script.threads) EXPECT_TRUE(id != std::this_thread::get_id());

    // Cleared so that the last check sees the second attempt alone.
    script.prepared.clear();
    script.failPrepare[0] = true;
    try {
        run(s->prepare());
        ADD_FAILURE() << "prepare succeeded";
    } catch (const DiarizationError& e) {
        EXPECT_STREQ(e.what(), "prepare 0");
    }
    EXPECT_TRUE(script.prepared.empty());  // quick is not prepared after the first failure
}

TEST_F(Session, FirstBlockWithAnEmptyLibrary) {
    auto s = make({});
    // Group B speaks first but less; A is the longest and is compared with nobody.
    const auto events = process(*s,
                                {seg("B", axis(1), 0, 4), seg("A", axis(0), 4.5f, 6), seg("A", axis(0), 6, 10),
                                 seg("C", axis(2), 11, 11.5f)},
                                30);
    // A has 1.5 + 4 = 5.5 s, B has 4 s and C 0.5 s. Labels go to the longest first, so A becomes
    // number 1 although B starts earlier, and C is too short to get one.
    ASSERT_EQ(events.size(), 2u);
    const auto* first = events[0].asNew();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->name, one);
    EXPECT_EQ(first->nearest, QStringLiteral(u"сравнивать не с кем"));
    // The start of the group's first segment plus the block's offset: 4.5 + 30.
    EXPECT_EQ(first->at, 34.5);
    EXPECT_EQ(first->clip.lower, 6);  // the group's longest segment, in block time
    EXPECT_EQ(first->clip.upper, 10);
    const auto* second = events[1].asNew();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->name, two);
    EXPECT_EQ(second->nearest, QStringLiteral(u"ближайший: Собеседник 1, расстояние 1.00"));
    EXPECT_EQ(second->at, 30);

    const Report r = report(*s);
    ASSERT_EQ(r.segments.size(), 4u);
    // The report keeps the segments in order of time, with the offset of 30 added, and C stays in
    // it as unsure instead of being dropped.
    const QString expectedSpeakers[] = {two, one, one, SpeakersKit::unsureSpeaker};
    const double expectedStarts[] = {30, 34.5, 36, 41};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.segments[i].speaker, expectedSpeakers[i]);
        EXPECT_EQ(r.segments[i].start, expectedStarts[i]);
    }
    ASSERT_EQ(r.speakers.size(), 2u);
    EXPECT_EQ(r.speakers.at(one).seconds, 5.5);
    EXPECT_EQ(r.speakers.at(one).embedding, axis(0));
    EXPECT_FALSE(r.speakers.at(one).known);
    EXPECT_FALSE(r.speakers.at(one).guess);

    // A block without speech, and a failing engine, change nothing.
    script.answers[0].push_back(NoSpeech{});
    EXPECT_TRUE(run(s->process(std::vector<float>(16000), 60)).empty());
    script.answers[0].push_back(Broken{});
    EXPECT_THROW(run(s->process(std::vector<float>(16000), 60)), DiarizationError);
    EXPECT_EQ(report(*s).segments.size(), 4u);
}

// The limit itself is enough: speech from 1 to 4 s gets a label, while speech from 1 to 3.5 s
// stays in the report as unsure and raises no event.
TEST_F(Session, UnknownSpeechNeedsThreeSeconds) {
    const struct {
        float seconds;
        bool labelled;
    } cases[] = {{2.5f, false}, {3.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        auto s = make({});
        const auto events = process(*s, {seg("A", axis(0), 1, 1 + c.seconds)});
        const Report r = report(*s);
        ASSERT_EQ(r.segments.size(), 1u);
        if (c.labelled) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].asNew()->name, one);
            EXPECT_EQ(r.segments[0].speaker, one);
            EXPECT_TRUE(r.speakers.count(one));
        } else {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(r.segments[0].speaker, SpeakersKit::unsureSpeaker);
            EXPECT_TRUE(r.speakers.empty());
            // Nothing was kept to compare with: the next voice is compared with nobody.
            const auto next = process(*s, {seg("B", axis(1), 0, 4)});
            EXPECT_EQ(next[0].nearest(), QStringLiteral(u"сравнивать не с кем"));
            // The voice that was too short used up no number either, so this one is still number
            // 1.
            EXPECT_EQ(next[0].name(), one);
        }
    }
}

TEST_F(Session, ShortSpeechJoinsAReportSpeakerWithinTheLimit) {
    const struct {
        float seconds;
        bool joins;
    } cases[] = {{5, true}, {8, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        auto s = make({});
        process(*s, {seg("A", axis(0), 0, 4)});
        // Distance 0.55 from the first voice: above the threshold, below 0.6, above 0.5.
        const auto events = process(*s, {seg("A", toward(0.45f, 1), 0, c.seconds)}, 10);
        const Report r = report(*s);
        if (c.joins) {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(r.segments.back().speaker, one);
            EXPECT_EQ(r.speakers.at(one).seconds, 4 + c.seconds);
            // The blend is weighted by seconds, 4 s heard before against 5 s now, and normalized
            // again so that the stored voice stays a unit vector. Exact equality holds only while
            // the session does the same steps in the same order.
            EXPECT_EQ(r.speakers.at(one).embedding,
                      normalize(blend(axis(0), normalize(toward(0.45f, 1)), 4, c.seconds)));
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].asNew()->name, two);
            EXPECT_EQ(events[0].nearest(), QStringLiteral(u"ближайший: Собеседник 1, расстояние 0.55"));
            EXPECT_EQ(r.segments.back().speaker, two);
        }
    }
}

TEST_F(Session, QuickCheckNeedsAClearMargin) {
    const struct {
        double second;
        bool answers;
    } cases[] = {{0.37, false}, {0.39, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        auto s = make({{anna, libraryVoice(0.30, 1)}, {bob, libraryVoice(c.second, 2)}});
        std::optional<QString> last;
        // A library voice is answered on the fourth sighting at the earliest, so the first three
        // must be silent even when the margin is clear.
        for (int i = 0; i < 4; ++i) {
            const auto answer = whoNow(*s, {seg("X", axis(0), 0, 2)});
            if (i < 3) {
                EXPECT_FALSE(answer.name);
            }
            last = answer.name;
        }
        EXPECT_EQ(last.has_value(), c.answers);
    }
}

TEST_F(Session, QuickCheckIgnoresTooLittleSpeechAndFailures) {
    auto s = make({});
    process(*s, {seg("A", axis(0), 0, 4)});
    // Only the speaker who spoke last counts, and only with a second of speech.
    EXPECT_EQ(whoNow(*s, {seg("B", axis(1), 0, 3), seg("A", axis(0), 3.1f, 4.0f)}).name, std::nullopt);
    // A speaks from 3 to 4 s, exactly the second that is needed; in the call above it had 0.9 s. B
    // speaks longer in both but is not the last, so it is not the answer.
    EXPECT_EQ(whoNow(*s, {seg("B", axis(1), 0, 3), seg("A", axis(0), 3.0f, 4.0f)}).name, one);
    // Unlike process(), which passes a DiarizationError on, the quick check turns both failures
    // into an answer without a name.
    script.answers[1].push_back(Broken{});
    EXPECT_FALSE(run(s->whoNow(std::vector<float>(16000), 5)).name);
    script.answers[1].push_back(NoSpeech{});
    EXPECT_FALSE(run(s->whoNow(std::vector<float>(16000), 5)).name);
    // The block's segment is still the only one: quick checks add none to the report.
    EXPECT_EQ(report(*s).segments.size(), 1u);
}

TEST_F(Session, FourthSightingOfALibraryVoiceAsks) {
    const struct {
        const char* what;
        double distance;
        bool expected;
        bool sure;
        const char* nearest;
    } cases[] = {
        {"expected and close", 0.30, true, true, "ближайший: Анна, расстояние 0.25"},
        {"not expected", 0.30, false, false, "ближайший: Анна, расстояние 0.30"},
        {"expected, too far to be sure", 0.36, true, false, "ближайший: Анна, расстояние 0.31"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::set<QString> expected;
        if (c.expected) expected.insert(anna);
        auto s = make({{anna, libraryVoice(c.distance, 1)}}, expected);
        for (int i = 0; i < 3; ++i) {
            // Two segments of one second make 2 s per sighting, which is how four sightings add up
            // to 8 s below.
            const auto answer = whoNow(*s, {seg("X", axis(0), 0.5f, 1.5f), seg("X", axis(0), 2, 3)});
            EXPECT_FALSE(answer.name);
            EXPECT_FALSE(answer.event);
        }
        const auto answer = whoNow(*s, {seg("X", axis(0), 0.5f, 1.5f), seg("X", axis(0), 2, 3)}, 3.5, 5 * 16000);
        EXPECT_EQ(answer.name, one);
        ASSERT_TRUE(answer.event);
        const auto* maybe = answer.event->maybe();
        ASSERT_TRUE(maybe);
        EXPECT_EQ(maybe->name, one);
        EXPECT_EQ(maybe->guess, anna);
        EXPECT_EQ(maybe->sure, c.sure);
        EXPECT_EQ(maybe->at, 0);  // 3.5 s minus 5 s of samples, not below zero
        // The clip runs from the start of the voice's first segment to the end of its last, with
        // the pause between 1.5 and 2 included. For a new voice in a block the clip is the longest
        // segment instead.
        EXPECT_EQ(maybe->clip.lower, 0.5);
        EXPECT_EQ(maybe->clip.upper, 3);
        EXPECT_EQ(maybe->nearest, QString::fromUtf8(c.nearest));

        Report r = report(*s);
        // The quick check leaves a provisional speaker with a guess but no segments; those come
        // from blocks.
        EXPECT_TRUE(r.segments.empty());
        EXPECT_EQ(r.speakers.at(one).guess, anna);
        EXPECT_EQ(r.speakers.at(one).seconds, 8);  // four sightings of 2 s
        EXPECT_FALSE(r.speakers.at(one).known);

        // Heard again: the label, with no further question.
        const auto again = whoNow(*s, {seg("X", axis(0), 0, 2)});
        EXPECT_EQ(again.name, one);
        EXPECT_FALSE(again.event);

        // The first block that hears the voice confirms the label and keeps the guess.
        const auto events = process(*s, {seg("A", axis(0), 0, 4)}, 20);
        EXPECT_TRUE(events.empty());
        r = report(*s);
        ASSERT_EQ(r.segments.size(), 1u);
        EXPECT_EQ(r.segments[0].speaker, one);
        EXPECT_EQ(r.speakers.at(one).seconds, 4);  // the provisional voice was replaced
        EXPECT_EQ(r.speakers.at(one).guess, anna);
    }

    // Without askKnown the library name itself is the answer.
    auto s = make({{anna, libraryVoice(0.30, 1)}}, {}, false);
    // The need for four sightings stays the same without asking, but no provisional speaker is
    // made, so the report is empty at the end.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(whoNow(*s, {seg("X", axis(0), 0, 2)}).name);
    const auto answer = whoNow(*s, {seg("X", axis(0), 0, 2)});
    EXPECT_EQ(answer.name, anna);
    EXPECT_FALSE(answer.event);
    EXPECT_TRUE(report(*s).speakers.empty());
}

// The block gives B the first label, and four quick checks give X the second. Since no block has
// heard X, dropUnheard() removes the second label and leaves B's, which has real speech behind it.
TEST_F(Session, UnconfirmedProvisionalLabelIsDroppedAsUnheard) {
    auto s = make({{anna, libraryVoice(0.2, 1)}});
    process(*s, {seg("B", axis(5), 0, 4)});
    for (int i = 0; i < 4; ++i) whoNow(*s, {seg("X", axis(0), 0, 2)});
    EXPECT_TRUE(report(*s).speakers.count(two));
    run(s->dropUnheard());
    const Report r = report(*s);
    EXPECT_FALSE(r.speakers.count(two));
    EXPECT_TRUE(r.speakers.count(one));
}

TEST_F(Session, LibraryVoiceFoundByABlockIsAskedAbout) {
    auto s = make({{anna, libraryVoice(0.1, 1)}}, {anna});
    const auto events = process(*s, {seg("A", axis(0), 2, 7)}, 10);
    // A block needs no repeated sightings: one match at 0.1 from the library voice asks at once.
    // The time is 10 + 2 = 12.
    ASSERT_EQ(events.size(), 1u);
    const auto* maybe = events[0].maybe();
    ASSERT_TRUE(maybe);
    EXPECT_EQ(maybe->name, one);
    EXPECT_EQ(maybe->guess, anna);
    EXPECT_TRUE(maybe->sure);
    EXPECT_EQ(maybe->at, 12);
    const Report r = report(*s);
    EXPECT_EQ(r.speakers.at(one).guess, anna);
    EXPECT_FALSE(r.speakers.at(one).known);

    // A voice of the library heard as it is, without asking: recognized by its name. Of two
    // voices at the same distance the first met wins.
    auto direct = make({{bob, libraryVoice(0.1, 1)}, {anna, libraryVoice(0.1, 1)}}, {}, false);
    const auto recognized = process(*direct, {seg("A", axis(0), 0, 5)});
    ASSERT_EQ(recognized.size(), 1u);
    ASSERT_TRUE(recognized[0].recognized());
    EXPECT_EQ(recognized[0].name(), anna);
    EXPECT_TRUE(report(*direct).speakers.at(anna).known);
    EXPECT_TRUE(process(*direct, {seg("A", axis(0), 0, 5)}, 10).empty());  // already in the report
}

// Both utterances are 0.3 from the library voice, but their product is 0.7 × 0.7 = 0.49, so they
// are 0.51 from each other. Without a denial the library voice links the second to the first
// label. After it that link is gone, and 0.51 is too far to join directly.
TEST_F(Session, DeniedGuessIsNeverMatchedAgain) {
    for (const bool denied : {false, true}) {
        SCOPED_TRACE(denied);
        auto s = make({{anna, Voice{axis(0), 100, true, std::nullopt}}});
        // Heard at 0.3 from the library voice: a label with a guess.
        const auto first = process(*s, {seg("A", toward(0.7f, 1), 0, 5)});
        ASSERT_TRUE(first.at(0).maybe());
        if (denied) run(s->deny(one));
        EXPECT_EQ(report(*s).speakers.at(one).guess.has_value(), !denied);

        // The same library voice from another side: 0.3 from the library, 0.51 from the label.
        const auto second = process(*s, {seg("A", toward(0.7f, 2), 10, 22)}, 0);
        // The second utterance lasts 12 s on purpose: long speech must be within 0.5 to join a
        // speaker, whereas a short one at 0.51 would still pass under 0.6 and hide the denial.
        const Report r = report(*s);
        if (denied) {
            ASSERT_EQ(second.size(), 1u);
            // A plain new voice and not a question: the denied name is not offered for the other
            // label either.
            ASSERT_TRUE(second[0].asNew());
            EXPECT_EQ(second[0].asNew()->name, two);
            EXPECT_EQ(r.segments.back().speaker, two);
        } else {
            EXPECT_TRUE(second.empty());
            EXPECT_EQ(r.segments.back().speaker, one);
        }
    }
}

TEST_F(Session, RenameTeachesTheLibraryAndLabelsGoOn) {
    const VoiceLibraryFile voices = VoiceLibraryFile::inRoot(dir.path());
    const QString library = voices.path();
    auto s = make({});
    process(*s, {seg("A", axis(0), 0, 5), seg("B", axis(1), 5, 9)});
    run(s->rename(one, anna, voices));

    // Read back from the file, so this checks what was saved and not what the session remembers.
    const VoiceLibrary lib = *SpeakersKit::loadPrivate<VoiceLibrary>(library);
    EXPECT_EQ(lib.at(anna).embedding, axis(0));
    EXPECT_EQ(lib.at(anna).seconds, 5);
    Report r = report(*s);
    EXPECT_FALSE(r.speakers.count(one));
    EXPECT_TRUE(r.speakers.at(anna).known);
    EXPECT_EQ(r.segments[0].speaker, anna);

    // C gets number 3 although number 1 was freed by the rename, as numbers are not reused. A
    // speaks just 2 s, too little for an unknown voice, but it matches a known one and raises the
    // total to 5 + 2 = 7 s.
    const auto events = process(*s, {seg("C", axis(2), 0, 4), seg("A", axis(0), 4, 6)}, 20);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].asNew()->name, three);
    r = report(*s);
    EXPECT_EQ(r.segments.back().speaker, anna);  // the named voice is known from the library now
    EXPECT_EQ(r.speakers.at(anna).seconds, 7);
}

TEST_F(Session, RenameFailuresChangeNothing) {
    const VoiceLibraryFile voices = VoiceLibraryFile::inRoot(dir.path());
    const QString library = voices.path();
    auto s = make({});
    process(*s, {seg("A", axis(0), 0, 5)});
    // Returns the error's text, or a marker when nothing was thrown, so that a rename which
    // wrongly succeeds shows up as a text mismatch.
    const auto messageOf = [&](QString speaker, QString name) -> QString {
        try {
            run(s->rename(speaker, name, voices));
        } catch (const SpeakersError& e) {
            return e.message;
        }
        return QStringLiteral("<no error>");
    };
    EXPECT_EQ(messageOf(QStringLiteral(u"Собеседник 9"), anna), QStringLiteral(u"В записи нет «Собеседник 9»"));
    EXPECT_EQ(messageOf(one, QStringLiteral(u"Говорящий 1")), QStringLiteral(u"Имя «Говорящий 1» занято приложением"));
    // Both refusals come before anything is written: the library file was not even created.
    EXPECT_FALSE(QFileInfo::exists(library));
    // A file that cannot be parsed must stop the rename before the session changes, and must stay
    // as it is, since overwriting it would lose whatever could still be recovered.
    writeFile(library, "[damaged");
    EXPECT_EQ(messageOf(one, anna), QStringLiteral(u"Файл повреждён или не читается: ") + library);
    EXPECT_EQ(readFile(library), "[damaged");
    const Report r = report(*s);
    EXPECT_TRUE(r.speakers.count(one));
    EXPECT_EQ(r.segments[0].speaker, one);
}

TEST_F(Session, ImproveNamedFoldsTheWholeCallIntoTheLibrary) {
    const VoiceLibraryFile voices = VoiceLibraryFile::inRoot(dir.path());
    const QString library = voices.path();
    // Without any naming the library file is not even read.
    {
        auto s = make({});
        writeFile(library, "{damaged");
        EXPECT_NO_THROW(run(s->improveNamed(voices)));
        EXPECT_EQ(readFile(library), "{damaged");
    }

    // At distance 0.4 from the first axis, just within the 0.42 threshold, so the first block
    // takes A for a library voice but still hands out a label, which is then renamed.
    const Voice before{toward(0.6f, 3), 50, true, std::nullopt};
    SpeakersKit::savePrivate(VoiceLibrary{{bob, before}}, library);
    auto s = make({{bob, before}});
    process(*s, {seg("A", axis(0), 0, 5), seg("B", axis(1), 5, 9)});
    run(s->rename(one, bob, voices));   // a name the library knew
    run(s->rename(two, anna, voices));  // a new one
    process(*s, {seg("A", axis(0), 10, 12)});       // more of the first voice

    const Report r = report(*s);
    // 5 s from the first block and 2 s from the second.
    ASSERT_EQ(r.speakers.at(bob).seconds, 7);
    run(s->improveNamed(voices));
    const VoiceLibrary lib = *SpeakersKit::loadPrivate<VoiceLibrary>(library);
    Voice expectedBob = before;
    // Computed from the voice as it was before the call, with the call's full 7 s as weight, hence
    // 50 + 7 = 57. Adding those 7 s to a voice that already contained the 5 s known at the rename
    // would count them twice.
    expectedBob.embedding = normalize(blend(before.embedding, r.speakers.at(bob).embedding, 50, 7));
    EXPECT_EQ(lib.at(bob).embedding, expectedBob.embedding);
    EXPECT_EQ(lib.at(bob).seconds, 57);
    EXPECT_TRUE(lib.at(bob).known);
    // The library had no earlier voice under this name, so the one from the call is stored as it
    // is.
    EXPECT_EQ(lib.at(anna).embedding, r.speakers.at(anna).embedding);
    EXPECT_EQ(lib.at(anna).seconds, 4);

    // Now that names were given the file does have to be read, so damage is reported, and the file
    // is left untouched.
    writeFile(library, "{damaged");
    try {
        run(s->improveNamed(voices));
        ADD_FAILURE() << "read a damaged library";
    } catch (const SpeakersError& e) {
        EXPECT_EQ(e.message, QStringLiteral(u"Файл повреждён или не читается: ") + library);
    }
    EXPECT_EQ(readFile(library), "{damaged");
}

TEST_F(Session, OtherOperationsRunWhileTheEngineWorks) {
    const VoiceLibraryFile voices = VoiceLibraryFile::inRoot(dir.path());
    const QString library = voices.path();
    auto s = make({});
    process(*s, {seg("A", axis(0), 0, 5)});

    Gate gate;
    script.gate = &gate;
    script.answers[0].push_back(std::vector<DiarizedSegment>{seg("B", axis(1), 0, 4)});
    // Started directly and kept as a task, because the process() helper would not return until the
    // block is done, and the gate is still closed.
    QCoro::Task<std::vector<SpeakerEvent>> pending = s->process(std::vector<float>(16000), 30);
    // The block waits for its engine; meanwhile the session answers and renames.
    while (!gate.waiting()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The parked block has added nothing yet; the one segment is from the earlier block.
    EXPECT_EQ(report(*s).segments.size(), 1u);
    EXPECT_EQ(whoNow(*s, {seg("X", axis(0), 0, 2)}).name, one);
    run(s->rename(one, anna, voices));

    // Resumes the engine on this thread; run() then carries the pending block to its end.
    gate.open();
    const std::vector<SpeakerEvent> events = run(std::move(pending));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].asNew()->name, two);  // labels handed out before stay taken
    const Report r = report(*s);
    ASSERT_EQ(r.segments.size(), 2u);
    // The rename made during the wait is kept: finishing the block adds its segment without
    // restoring the old label.
    EXPECT_EQ(r.segments[0].speaker, anna);
    EXPECT_EQ(r.segments[1].speaker, two);
}

}  // namespace
