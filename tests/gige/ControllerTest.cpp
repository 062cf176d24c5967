// The command controller against a scripted device on loopback: one command
// at a time, retransmission and link loss, acceptance of acknowledges,
// request ids, header flags per mode, heartbeats and their timing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "TqApi/gige/TqGvcpStatus.h"
#include "TqApi/gige/cTqGigECmdQueue.h"
#include "TqApi/gige/cTqGigEController.h"
#include "gige/ControllerPeer.h"

namespace {

using namespace std::chrono_literals;
using tController = cTqGigEController;

// The camera's MAC, built from a 16-bit upper word and a 32-bit lower word; vendor payloads and
// IP-configuration answers must carry these same words, and the "other camera" cases below differ
// from it only in the lower word.
const uMacAddress kCamera = uMacAddress::FromWords(0x0254, 0x51000007);
// The final event value expected whenever a command ends without a usable answer: after the last
// transmission, on queue destruction, on stop, when disabled and after link loss;
// GvcpStatusToStatus maps it to StatusNoContact.
constexpr uint16_t kNoMsg = 0x800B;

// Codes, written out from the protocol's table.
constexpr uint16_t READREG_CMD = 0x0080, READREG_ACK = 0x0081;
// In every pair the acknowledge code is the command code plus one; the custom command 0x4444 and
// its answer 0x4445 in the flag cases keep the same pattern.
constexpr uint16_t WRITEREG_CMD = 0x0082, WRITEREG_ACK = 0x0083;
constexpr uint16_t READMEM_CMD = 0x0084, READMEM_ACK = 0x0085;
constexpr uint16_t VENDOR_ACTION_CMD = 0x8801, VENDOR_ACTION_ACK = 0x8802;
constexpr uint16_t VENDOR_STATUS_CMD = 0x8803, VENDOR_STATUS_ACK = 0x8804;
constexpr uint16_t IPCONFIG_GET_CMD = 0x9000, IPCONFIG_GET_ACK = 0x9001;

// Records link-change callbacks; the fields are atomic because the controller's thread writes them
// while the test thread reads them.
class cLinkObserver : public pTqGigEPnPObserver {
 public:
  void HandleLinkChange(int lost) override {
    last = lost;
    // Compared with the controller's GetId() to show the callback runs on the controller's own
    // thread, not on a requester's.
    thread = pTqThread::CurrentId();
    ++calls;
  }
  std::atomic<int> calls{0};
  // Starts at -1 so a callback that never came is told apart from a reported 0; every link loss
  // below is reported as 1.
  std::atomic<int> last{-1};
  std::atomic<uint32_t> thread{0};
};

// A controller aimed at a scripted peer on 127.0.0.1.
struct cRig {
  // Members are built in declaration order: the peer first, so its port is known when the
  // controller is made in the body.
  explicit cRig(tController::Mode mode, cScriptPeer::tScript script, bool enable = true)
      : peer(std::move(script)) {
    uSocketAddress to = uSocketAddress::Make(peer.Port(), kLoopback);
    // The observer is passed by pointer, so the controller must be gone before the observer is
    // destroyed, which the destructor ensures.
    ctl = std::make_unique<tController>(mode, &to, kCamera, uMacAddress{}, &observer);
    EXPECT_EQ(ctl->status, StatusOk);
    EXPECT_EQ(ctl->Start(), StatusOk);
    // Requests are only made once the controller's thread has started, which WaitStarted confirms
    // within 2000 ms.
    EXPECT_EQ(ctl->WaitStarted(2000), StatusOk);
    // Only the disabled-controller case passes false; there, register requests are refused.
    if (enable) ctl->Enable(true);
  }
  // Stops and waits for the controller, then frees it, before the observer and peer are destroyed
  // (reverse declaration order), so no callback or datagram reaches a dead object.
  ~cRig() {
    ctl->Stop();
    ctl->WaitFor(0);
    ctl.reset();
  }

  // One register read with its own event: (wait result, final status).
  std::pair<StatusCode, uint32_t> Read(uint32_t address, uint32_t* value = nullptr) {
    cTqEvent event;
    uint32_t v = 0;
    uint8_t count = 1;
    // Blocks until the command ends; r only says whether the request was accepted (StatusOk even
    // for a failed command, StatusAborted when disabled or lost, StatusPlatformFailure after
    // stop).
    StatusCode r = ctl->RequestRegRead(&address, &v, count, &event);
    // The controller leaves register values in network order, so they are converted here; e.g.
    // AnswerReads' reply to address 0x30 comes back as 0x1030.
    if (value != nullptr) *value = ntohl(v);
    // The final status: 0 on success, the device's error status such as 0x8003, kNoMsg, or 0x8FFF
    // for a command that could not be built.
    return {r, event.GetValue()};
  }

  cScriptPeer peer;
  cLinkObserver observer;
  std::unique_ptr<tController> ctl;
};

// Answers every register read with address + 0x1000 per address (so that the
// value shows which read it answers).
void AnswerReads(cScriptPeer& peer, const uSeen& s) {
  // Heartbeats in camera mode are register reads too, so this also answers them and keeps the link
  // alive.
  if (!s.IsCommand() || s.Command() != READREG_CMD) return;
  tBytes values;
  // The read payload holds one 4-byte address per register, so Length()/4 is the count: Length 8
  // gives two values.
  for (size_t i = 0; i < s.Length() / 4; ++i) Put32(values, s.Word(4 * i) + 0x1000);
  // Answers the source address and port the command came from, with the command's own id, as the
  // controller requires.
  peer.Send(s.from, Ack(0, READREG_ACK, s.Id(), values));
}

// Vendor payload: 4-byte key, 2 reserved zero bytes, 16-bit MAC upper word, 32-bit MAC lower word,
// 4-byte code, then the data; the 16-byte header is why a bare status request has Length 16 and
// the code sits at Word(12).
tBytes VendorPayload(uint32_t key, const uMacAddress& mac, uint32_t code, const tBytes& data) {
  tBytes b;
  Put32(b, key);
  Put16(b, 0);
  Put16(b, mac.High());
  Put32(b, mac.Low());
  Put32(b, code);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// One 32-bit value in network order, as a payload.
tBytes Word(uint32_t v) {
  tBytes b;
  Put32(b, v);
  return b;
}

// -------------------------------------------------------------- the queue

TEST(GigECmdQueue, PopsByPriorityAndReportsEmpty) {
  cTqGigECmdQueue q;
  ASSERT_EQ(q.status, StatusOk);
  tController::uCommand* c = nullptr;
  // Both operations report StatusEmpty on an empty queue rather than blocking.
  EXPECT_EQ(q.Pop(c), StatusEmpty);
  EXPECT_EQ(q.Peek(c), StatusEmpty);
  // Priorities include a duplicate (0 twice) and the extremes 0 and 255, so both ordering and ties
  // are covered.
  for (int p : {0, 128, 5, 255, 0, 7}) {
    auto* r = new tController::uCommand;
    r->priority = p;
    ASSERT_EQ(q.Push(r), StatusOk);
  }
  EXPECT_EQ(q.Count(), 6u);
  // Peek yields the highest priority without removing it: the pops that follow still start at 255.
  ASSERT_EQ(q.Peek(c), StatusOk);
  EXPECT_EQ(c->priority, 255);
  std::vector<int> order;
  while (q.Pop(c) == StatusOk) {
    order.push_back(c->priority);
    // Each popped command belongs to the caller from then on, so it is deleted here.
    delete c;
  }
  EXPECT_EQ(order, (std::vector<int>{255, 128, 7, 5, 0, 0}));
  EXPECT_EQ(q.Count(), 0u);
}

// The queue's destruction must signal commands that carry an event with kNoMsg and leave them to
// their owner (the test deletes `waited` afterwards), while freeing those without one.
TEST(GigECmdQueue, DestructionReleasesWaitersAndFreesTheRest) {
  cTqEvent event;
  // Reset first, so a successful WaitFor can only come from the queue's destructor signalling it.
  event.Reset();
  auto* waited = new tController::uCommand;
  waited->event = &event;
  {
    cTqGigECmdQueue q;
    ASSERT_EQ(q.Push(waited), StatusOk);
    ASSERT_EQ(q.Push(new tController::uCommand), StatusOk);  // freed (leak check)
  }
  EXPECT_EQ(event.WaitFor(1), StatusOk);
  EXPECT_EQ(event.GetValue(), kNoMsg);
  delete waited;
}

// ------------------------------------------------------------- exchanges

TEST(GigEController, RegisterReadTakesTheAcknowledgeOrTheEchoedCommandCode) {
  // (acknowledge code, values answered)
  const std::pair<uint16_t, int> cases[] = {{READREG_ACK, 2}, {READREG_CMD, 2}, {READREG_ACK, 1}};
  // Cases: the normal acknowledge, a device that echoes the command code as acknowledge code, and
  // an answer with one value where two were asked.
  for (auto [code, answered] : cases) {
    SCOPED_TRACE(testing::Message() << "code " << code << " values " << answered);
    cRig rig(tController::Mode::Camera, [&](cScriptPeer& p, const uSeen& s) {
      if (!s.IsCommand() || s.Command() != READREG_CMD) return;
      tBytes values;
      // Values 0xA0000000 + i, so each slot shows which answered word landed in it.
      for (int i = 0; i < answered; ++i) Put32(values, 0xA0000000u + i);
      p.Send(s.from, Ack(0, code, s.Id(), values));
    });
    cTqEvent event;
    const uint32_t addresses[2] = {0x0A00, 0x0938};
    uint32_t values[2] = {0, 0};
    uint8_t count = 2;
    // Returns only once the command has ended, so the event value can be read at once below
    // without waiting.
    ASSERT_EQ(rig.ctl->RequestRegRead(addresses, values, count, &event), StatusOk);
    EXPECT_EQ(event.GetValue(), 0u);
    // count is in and out: it comes back as the number of values actually answered, 1 in the short
    // case, and the unanswered slot stays 0.
    EXPECT_EQ(count, answered);
    EXPECT_EQ(ntohl(values[0]), 0xA0000000u);  // still in network order
    EXPECT_EQ(values[1], answered == 2 ? htonl(0xA0000001u) : 0u);
    // The command as the device saw it.
    auto seen = rig.peer.Of(READREG_CMD);
    ASSERT_EQ(seen.size(), 1u);
    // Camera mode asks for an acknowledge with flag 0x01; two addresses make Length 8; the first
    // command of a fresh controller takes id 1.
    EXPECT_EQ(seen[0].Flags(), 0x01);
    EXPECT_EQ(seen[0].Length(), 8);
    EXPECT_EQ(seen[0].Id(), 1);
    EXPECT_EQ(seen[0].Word(0), 0x0A00u);
    EXPECT_EQ(seen[0].Word(4), 0x0938u);
  }
}

// Each datagram the device sends first must be dropped; the good answer
// that follows it completes the command. A wrongly taken datagram shows as a
// wrong value or status.
TEST(GigEController, AcknowledgesThatDoNotFitAreDropped) {
  // Each case sends one datagram that must not complete the read, followed 20 ms later by the
  // correct answer.
  struct uCase {
    const char* name;
    std::function<void(cScriptPeer&, const uSeen&)> bad;
  };
  const tBytes badValue = Word(0xBAD0BAD0);
  const uCase cases[] = {
      {"pending acknowledge",
       [&](cScriptPeer& p, const uSeen& s) { p.Send(s.from, Ack(0, 0x0089, s.Id())); }},
      {"other acknowledge code",
       [&](cScriptPeer& p, const uSeen& s) {
         // Right id and length but the code of a different command.
         p.Send(s.from, Ack(0, WRITEREG_ACK, s.Id(), badValue));
       }},
      {"other acknowledge id",
       [&](cScriptPeer& p, const uSeen& s) {
         // Right code but the id of no command in flight.
         p.Send(s.from, Ack(0, READREG_ACK, s.Id() + 1, badValue));
       }},
      {"length field longer than the datagram",
       [&](cScriptPeer& p, const uSeen& s) {
         // The length field claims 8 payload bytes where only 4 follow.
         p.Send(s.from, Ack(0, READREG_ACK, s.Id(), badValue, 4));
       }},
      {"length field shorter than the datagram",
       [&](cScriptPeer& p, const uSeen& s) {
         // The length field claims 0 payload bytes where 4 follow.
         p.Send(s.from, Ack(0, READREG_ACK, s.Id(), badValue, -4));
       }},
      {"shorter than a header",
       [&](cScriptPeer& p, const uSeen& s) {
         // Seven bytes, one short of the 8-byte acknowledge header.
         p.Send(s.from, tBytes{0, 0, 0, 0x81, 0, 0, 0});
       }},
      {"error status from another host",
       [&](cScriptPeer&, const uSeen& s) {
         cScriptPeer::SendFrom(kOtherLoopback, s.from, Ack(0x8006, READREG_ACK, s.Id()));
       }},
      {"fitting answer from another host",
       [&](cScriptPeer&, const uSeen& s) {
         cScriptPeer::SendFrom(kOtherLoopback, s.from, Ack(0, READREG_ACK, s.Id(), badValue));
       }},
  };
  for (const uCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda captures the loop's case by reference; a fresh rig per case keeps ids and logs
    // independent.
    cRig rig(tController::Mode::Camera, [&](cScriptPeer& p, const uSeen& s) {
      if (!s.IsCommand() || s.Command() != READREG_CMD) return;
      c.bad(p, s);
      std::this_thread::sleep_for(20ms);  // the bad one is surely handled first
      p.Send(s.from, Ack(0, READREG_ACK, s.Id(), Word(0x600D600D)));
    });
    uint32_t value = 0;
    // Final 0 and value 0x600D600D prove the good answer completed the read; a taken bad datagram
    // would show 0xBAD0BAD0 or an error status.
    auto [r, final] = rig.Read(0x0A00, &value);
    EXPECT_EQ(r, StatusOk);
    EXPECT_EQ(final, 0u);
    EXPECT_EQ(value, 0x600D600Du);
    // Only one transmission: the 20 ms delay stays within the retransmission interval.
    EXPECT_EQ(rig.peer.Of(READREG_CMD).size(), 1u);  // answered in time, no retransmission
  }
}

// Trace: transmission 1 (id 1) is ignored, transmission 2 is its retransmission and gets
// 0x11111111, transmission 3 is the second read (id 2), which first sees a stale id-1 answer and
// then its own.
TEST(GigEController, LateAcknowledgeOfAnEarlierCommandIsDropped) {
  std::atomic<int> seen{0};
  cRig rig(tController::Mode::Camera, [&](cScriptPeer& p, const uSeen& s) {
    if (!s.IsCommand() || s.Command() != READREG_CMD) return;
    // Counts every read datagram, retransmissions included.
    const int n = ++seen;
    if (n == 1) return;  // the first transmission goes unanswered
    if (n == 2) {
      p.Send(s.from, Ack(0, READREG_ACK, s.Id(), Word(0x11111111)));
      return;
    }
    // The answer to the first transmission turns up while the next command
    // waits: it carries the old id.
    p.Send(s.from, Ack(0, READREG_ACK, static_cast<uint16_t>(s.Id() - 1), Word(0xBAD0BAD0)));
    std::this_thread::sleep_for(20ms);
    p.Send(s.from, Ack(0, READREG_ACK, s.Id(), Word(0x22222222)));
  });
  uint32_t a = 0, b = 0;
  EXPECT_EQ(rig.Read(0x100, &a).second, 0u);
  EXPECT_EQ(rig.Read(0x104, &b).second, 0u);
  EXPECT_EQ(a, 0x11111111u);
  EXPECT_EQ(b, 0x22222222u);
  auto log = rig.peer.Of(READREG_CMD);
  // Exactly three: one retransmission of the first read, and no retransmission of the second
  // despite the stale answer.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].bytes, log[1].bytes);  // retransmission: same datagram, same id
  EXPECT_EQ(log[2].Id(), 2);
}

// Five concurrent reads; the script checks that ids appear strictly one after another, each only
// after its predecessor was answered.
TEST(GigEController, OneCommandInFlightAtATime) {
  std::mutex m;
  std::vector<uint16_t> answered;
  int violations = 0;
  std::atomic<int> transmissions{0};
  cRig rig(tController::Mode::Camera, [&](cScriptPeer& p, const uSeen& s) {
    if (!s.IsCommand() || s.Command() != READREG_CMD) return;
    std::lock_guard<std::mutex> hold(m);
    // A retransmission that crossed our answer.
    if (!answered.empty() && answered.back() == s.Id()) return;
    // A new id may only appear once every earlier one was answered.
    if (s.Id() != 1 && (answered.empty() || answered.back() != s.Id() - 1)) ++violations;
    // The first command is answered only on its third transmission, so the
    // others queue up behind it meanwhile.
    if (s.Id() == 1 && ++transmissions < 3) return;
    answered.push_back(s.Id());
    // Echoes the address as value, so each requester can check that it got its own answer and not
    // another's.
    p.Send(s.from, Ack(0, READREG_ACK, s.Id(), Word(s.Word(0))));
  });
  std::vector<std::thread> others;
  std::atomic<int> ok{0};
  uint32_t first = 0;
  std::thread lead([&] {
    if (rig.Read(0x10, &first).second == 0) ++ok;
  });
  // Waits until id 1 is on the wire, so the lead read owns id 1 and the others are queued behind
  // it.
  ASSERT_TRUE(rig.peer.WaitUntil([](auto& log) { return !log.empty(); }, 2s));
  for (uint32_t i = 0; i < 4; ++i)
    others.emplace_back([&, i] {
      uint32_t v = 0;
      // v must equal the requester's own address, e.g. 0x28 for i = 2.
      if (rig.Read(0x20 + 4 * i, &v).second == 0 && v == 0x20 + 4 * i) ++ok;
    });
  lead.join();
  for (auto& t : others) t.join();
  EXPECT_EQ(ok.load(), 5);
  EXPECT_EQ(first, 0x10u);
  EXPECT_EQ(violations, 0);
  // Exactly three transmissions of id 1: the answer on the third stopped further retries.
  EXPECT_EQ(transmissions.load(), 3);
  EXPECT_EQ(answered.size(), 5u);
}

TEST(GigEController, UnansweredCommandIsSentEightTimesThenTheLinkIsLost) {
  // A null script only logs; with the default 7 retries the read goes out 8 times before the link
  // is declared lost.
  cRig rig(tController::Mode::Camera, nullptr);  // the device never answers
  // Written by the queued requester threads and read after they are joined.
  std::atomic<uint32_t> queuedStatus[2] = {0, 0};
  std::vector<std::thread> queued;
  const auto start = tClock::now();
  std::thread lead([&] {
    auto [r, final] = rig.Read(0x0A00);
    // The request itself was accepted; only the final status shows the failure.
    EXPECT_EQ(r, StatusOk);
    EXPECT_EQ(final, kNoMsg);
    EXPECT_EQ(GvcpStatusToStatus(final), StatusNoContact);
  });
  // Queues the status requests only after the first transmission, so they wait behind the read in
  // flight.
  ASSERT_TRUE(rig.peer.WaitUntil([](auto& log) { return !log.empty(); }, 2s));
  for (int i = 0; i < 2; ++i)
    queued.emplace_back([&, i] {
      cTqEvent event;
      uint8_t reply[4];
      // Vendor status is queued even on a camera controller; it waits
      // behind the command in flight.
      EXPECT_EQ(rig.ctl->RequestStatus(17, reply, 4, &event), StatusOk);
      queuedStatus[i] = event.GetValue();
    });
  lead.join();
  const auto took = tClock::now() - start;
  for (auto& t : queued) t.join();
  EXPECT_EQ(queuedStatus[0].load(), kNoMsg);
  EXPECT_EQ(queuedStatus[1].load(), kNoMsg);

  auto log = rig.peer.Log();
  // Exactly the 8 copies of the read: the queued status requests were ended with kNoMsg without
  // being sent.
  ASSERT_EQ(log.size(), 8u);  // nothing of the queued requests left
  // A late send shortens the next gap (the timer keeps its rate): the
  // bounds are on the whole span, not on single gaps.
  for (size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i].bytes, log[0].bytes) << i;
  // Eight sends leave seven gaps, so on average each is above about 171 ms and below about 571 ms.
  EXPECT_GT(log.back().at - log.front().at, 1200ms);
  EXPECT_LT(log.back().at - log.front().at, 4000ms);
  // Measured from before the first send to the end of the read, so it also covers the wait after
  // the eighth send, beyond the logged span.
  EXPECT_GT(took, 1500ms);

  // One loss report, with value 1, from the controller's own thread.
  EXPECT_EQ(rig.observer.calls.load(), 1);
  EXPECT_EQ(rig.observer.last.load(), 1);
  EXPECT_EQ(rig.observer.thread.load(), rig.ctl->GetId());
  EXPECT_FALSE(rig.ctl->IsAlive());
  // A lost controller refuses register work and ends everything else at once.
  uint32_t address = 0, value = 0;
  uint8_t count = 1;
  cTqEvent event;
  // Register work is refused outright; vendor status is accepted but ends at once with kNoMsg.
  EXPECT_EQ(rig.ctl->RequestRegRead(&address, &value, count, &event), StatusAborted);
  EXPECT_EQ(rig.ctl->RequestStatus(17, &value, 4, &event), StatusOk);
  EXPECT_EQ(event.GetValue(), kNoMsg);
  // After 300 ms still 8 datagrams and one callback: a lost link sends no heartbeats and is not
  // reported twice.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rig.peer.Log().size(), 8u);
  EXPECT_EQ(rig.observer.calls.load(), 1);
}

TEST(GigEController, RequestIdWrapsFromFFFFToOne) {
  // AnswerReads answers both reads; customs are sent without awaiting any answer.
  cRig rig(tController::Mode::Camera, AnswerReads);
  // No heartbeat may take ids in between.
  rig.ctl->SetHeartbeatTimeout(0);
  // Commands without acknowledge take an id each as they are built; fired
  // without waiting, they are all queued before the read, which has the
  // lowest priority and so comes after them.
  for (int i = 0; i < 0xFFFE; ++i)
    ASSERT_EQ(rig.ctl->RequestCustom(0x4242, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr),
              StatusOk);
  // The 0xFFFE customs took ids 1 to 0xFFFE, so this read gets 0xFFFF and the next one 1, id 0
  // being skipped.
  cTqEvent event;
  uint32_t address = 0x200, value = 0;
  uint8_t count = 1;
  // Priority -1 is below the customs' default, so this read goes out after all of them.
  ASSERT_EQ(rig.ctl->RequestRegRead(&address, &value, count, &event, -1), StatusOk);
  EXPECT_EQ(event.GetValue(), 0u);
  EXPECT_EQ(rig.Read(0x204).second, 0u);
  auto reads = rig.peer.Of(READREG_CMD);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].Id(), 0xFFFF);
  EXPECT_EQ(reads[1].Id(), 1);
}

// Header flags by mode and request, as the device receives them.
TEST(GigEController, HeaderFlagsFollowTheModeAndTheAcknowledgeRequest) {
  // Each case makes one request on a fresh rig and checks the flags byte the device received.
  struct uCase {
    const char* name;
    tController::Mode mode;
    uint16_t command;
    std::function<StatusCode(tController&, cTqEvent&)> request;
    uint8_t flags;
  };
  // Shared reply buffer, captured by reference by the status requests.
  uint8_t reply[4];
  // Expected flags: camera and plain loader ask for an acknowledge with 0x01, LoaderOwnAckFlag
  // puts 0x80 instead; a custom's 0x01 becomes 0x80 in that mode whether awaited or not; camera
  // mode sends the custom 0x10 as given; an action without event carries no flag.
  const uCase cases[] = {
      {"register read, camera", tController::Mode::Camera, READREG_CMD,
       [](tController& c, cTqEvent& e) {
         uint32_t a = 0x0A00, v;
         uint8_t n = 1;
         return c.RequestRegRead(&a, &v, n, &e);
       },
       0x01},
      {"register read, loader with its own ack flag", tController::Mode::LoaderOwnAckFlag,
       READREG_CMD,
       [](tController& c, cTqEvent& e) {
         uint32_t a = 0x0A00, v;
         uint8_t n = 1;
         return c.RequestRegRead(&a, &v, n, &e);
       },
       0x80},
      {"status, loader", tController::Mode::Loader, VENDOR_STATUS_CMD,
       [&](tController& c, cTqEvent& e) { return c.RequestStatus(5, reply, 4, &e); }, 0x01},
      {"status, loader with its own ack flag", tController::Mode::LoaderOwnAckFlag,
       VENDOR_STATUS_CMD,
       [&](tController& c, cTqEvent& e) { return c.RequestStatus(5, reply, 4, &e); }, 0x80},
      {"custom 0x01 awaited, loader with its own ack flag", tController::Mode::LoaderOwnAckFlag,
       0x4444,
       [](tController& c, cTqEvent& e) {
         // The custom awaits answer code 0x4445, which the script sends back.
         return c.RequestCustom(0x4444, 0x4445, 0x01, nullptr, 0, nullptr, 0, nullptr, &e);
       },
       0x80},
      {"custom 0x01 not awaited, loader with its own ack flag", tController::Mode::LoaderOwnAckFlag,
       0x4444,
       [](tController& c, cTqEvent&) {
         return c.RequestCustom(0x4444, 0x4445, 0x01, nullptr, 0, nullptr, 0, nullptr, nullptr);
       },
       0x80},
      {"custom 0x10 not awaited, camera", tController::Mode::Camera, 0x4444,
       [](tController& c, cTqEvent&) {
         return c.RequestCustom(0x4444, 0x4445, 0x10, nullptr, 0, nullptr, 0, nullptr, nullptr);
       },
       0x10},
      {"action without event, loader with its own ack flag", tController::Mode::LoaderOwnAckFlag,
       VENDOR_ACTION_CMD,
       [](tController& c, cTqEvent&) {
         const uint8_t data[2] = {1, 2};
         // No event: the action is sent without awaiting an answer, and the script never answers
         // actions.
         return c.RequestAction(33, data, 2, nullptr, 0, nullptr);
       },
       0x00},
  };
  for (const uCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Answers reads, vendor status (echoing the request's code from Word(12)) and the custom;
    // actions go unanswered.
    cRig rig(c.mode, [](cScriptPeer& p, const uSeen& s) {
      if (!s.IsCommand()) return;
      if (s.Command() == READREG_CMD)
        p.Send(s.from, Ack(0, READREG_ACK, s.Id(), Word(0)));
      else if (s.Command() == VENDOR_STATUS_CMD)
        p.Send(s.from, Ack(0, VENDOR_STATUS_ACK, s.Id(),
                           VendorPayload(0xA73C, kCamera, s.Word(12), Word(0))));
      else if (s.Command() == 0x4444)
        p.Send(s.from, Ack(0, 0x4445, s.Id()));
    });
    cTqEvent event;
    const auto before = tClock::now();
    ASSERT_EQ(c.request(*rig.ctl, event), StatusOk);
    // Awaited commands are answered at once; unawaited ones must not sit through the retries.
    EXPECT_LT(tClock::now() - before, 500ms);  // answered at once or not waited for
    // An unawaited request may return before its datagram is out, so this waits for it in the log.
    ASSERT_TRUE(rig.peer.WaitUntil(
        [&](auto& log) {
          for (auto& s : log)
            if (s.IsCommand() && s.Command() == c.command) return true;
          return false;
        },
        2s));
    auto seen = rig.peer.Of(c.command);
    EXPECT_EQ(seen[0].Flags(), c.flags);
    // A fresh rig per case, so each command is the first and takes id 1.
    EXPECT_EQ(seen[0].Id(), 1);
  }
}

TEST(GigEController, ActionWithoutEventIsNotAwaitedAndAdvancesTheRequestId) {
  // Loader mode; AnswerReads answers the read used afterwards.
  cRig rig(tController::Mode::Loader, AnswerReads);
  const uint8_t data[3] = {7, 8, 9};
  const auto before = tClock::now();
  ASSERT_EQ(rig.ctl->RequestAction(33, data, 3, nullptr, 0, nullptr), StatusOk);
  // Waiting for the acknowledge that never comes would take all the retries.
  EXPECT_LT(tClock::now() - before, 500ms);
  // Commands run one at a time, so once this read ends the action has surely gone out.
  EXPECT_EQ(rig.Read(0x40).second, 0u);
  auto action = rig.peer.Of(VENDOR_ACTION_CMD);
  ASSERT_EQ(action.size(), 1u);
  EXPECT_EQ(action[0].Flags(), 0);
  EXPECT_EQ(action[0].Id(), 1);
  // 16-byte vendor header plus the 3 data bytes, with the key at Word(0) and the code 33 at
  // Word(12).
  EXPECT_EQ(action[0].Length(), 16 + 3);
  EXPECT_EQ(action[0].Word(0), 0xA73Cu);
  EXPECT_EQ(action[0].Word(12), 33u);
  // The unawaited action still used id 1, so the read gets 2.
  EXPECT_EQ(rig.peer.Of(READREG_CMD).at(0).Id(), 2);
}

// Vendor acknowledges must carry the key, name the camera and have the
// expected length; anything else is ignored and the good answer completes.
TEST(GigEController, VendorAcknowledgesWithWrongKeyMacOrLengthAreIgnored) {
  // Differs from kCamera only in the MAC's lower word.
  const uMacAddress other = uMacAddress::FromWords(0x0254, 0x51000008);
  const tBytes bad = Word(0xBAD0BAD0);
  // Key one off, MAC of another camera, 8 data bytes where 4 are expected, and no data at all.
  const std::pair<const char*, tBytes> cases[] = {
      {"wrong key", VendorPayload(0xA73D, kCamera, 17, bad)},
      {"wrong MAC", VendorPayload(0xA73C, other, 17, bad)},
      {"too long", VendorPayload(0xA73C, kCamera, 17, tBytes(8, 0xBA))},
      {"too short", VendorPayload(0xA73C, kCamera, 17, {})},
  };
  for (const auto& [name, payload] : cases) {
    SCOPED_TRACE(name);
    // Both loader modes must drop the same acknowledges.
    for (tController::Mode mode :
         {tController::Mode::Loader, tController::Mode::LoaderOwnAckFlag}) {
      cRig rig(mode, [&](cScriptPeer& p, const uSeen& s) {
        if (!s.IsCommand() || s.Command() != VENDOR_STATUS_CMD) return;
        p.Send(s.from, Ack(0, VENDOR_STATUS_ACK, s.Id(), payload));
        std::this_thread::sleep_for(20ms);
        p.Send(s.from, Ack(0, VENDOR_STATUS_ACK, s.Id(),
                           VendorPayload(0xA73C, kCamera, 17, Word(0x600D600D))));
      });
      cTqEvent event;
      uint8_t reply[4] = {};
      // The reply size 4 is the length the vendor acknowledge must fit.
      ASSERT_EQ(rig.ctl->RequestStatus(17, reply, 4, &event), StatusOk);
      EXPECT_EQ(event.GetValue(), 0u);
      // The reply holds the payload bytes as sent, so reading them big-endian gives the good value
      // back.
      EXPECT_EQ(Get32(tBytes(reply, reply + 4), 0), 0x600D600Du);
      auto seen = rig.peer.Of(VENDOR_STATUS_CMD);
      ASSERT_GE(seen.size(), 1u);
      // A status request carries only the 16-byte vendor header, no data.
      EXPECT_EQ(seen[0].Length(), 16);
      // Word(4) spans the zero reserved half and the MAC's upper 16 bits, hence 0x0254.
      EXPECT_EQ(seen[0].Word(4), 0x0254u);  // MAC upper 16 bits after the reserved half
      EXPECT_EQ(seen[0].Word(8), kCamera.Low());
    }
  }
}

// Loader mode; code 32 gets an empty acknowledge, code 35 first a bare header for another camera,
// then a bare header for kCamera.
TEST(GigEController, ActionAcknowledgeWithoutReplyIsEmptyOrHeaderOnly) {
  // Expected reply size 0: an empty acknowledge and a bare vendor header are
  // both the answer; one naming another camera is not.
  const uMacAddress other = uMacAddress::FromWords(0x0254, 0x51000008);
  cRig rig(tController::Mode::Loader, [&](cScriptPeer& p, const uSeen& s) {
    if (!s.IsCommand() || s.Command() != VENDOR_ACTION_CMD) return;
    if (s.Word(12) == 32) {
      p.Send(s.from, Ack(0, VENDOR_ACTION_ACK, s.Id()));
    } else {
      p.Send(s.from, Ack(0, VENDOR_ACTION_ACK, s.Id(), VendorPayload(0xA73C, other, 35, {})));
      std::this_thread::sleep_for(20ms);
      p.Send(s.from, Ack(0, VENDOR_ACTION_ACK, s.Id(), VendorPayload(0xA73C, kCamera, 35, {})));
    }
  });
  cTqEvent event;
  ASSERT_EQ(rig.ctl->RequestAction(32, nullptr, 0, nullptr, 0, &event), StatusOk);
  EXPECT_EQ(event.GetValue(), 0u);
  ASSERT_EQ(rig.ctl->RequestAction(35, nullptr, 0, nullptr, 0, &event), StatusOk);
  EXPECT_EQ(event.GetValue(), 0u);
  auto seen = rig.peer.Of(VENDOR_ACTION_CMD);
  ASSERT_EQ(seen.size(), 2u);
  // With an event, loader mode asks for an acknowledge with 0x01.
  EXPECT_EQ(seen[0].Flags(), 0x01);
}

// An error status with the right code and id ends the command at once.
TEST(GigEController, ErrorAcknowledgeEndsTheCommandWithItsStatus) {
  cRig rig(tController::Mode::Camera, [](cScriptPeer& p, const uSeen& s) {
    if (s.IsCommand() && s.Command() == READREG_CMD)
      p.Send(s.from, Ack(0x8003, READREG_ACK, s.Id()));
  });
  auto [r, final] = rig.Read(0xFFFF0000);
  EXPECT_EQ(r, StatusOk);
  EXPECT_EQ(final, 0x8003u);
  // The device status 0x8003 is returned as is in the event; GvcpStatusToStatus maps it to
  // StatusInternal.
  EXPECT_EQ(GvcpStatusToStatus(final), StatusInternal);
  // An error answer is still an answer: the link stays up and no callback comes.
  EXPECT_TRUE(rig.ctl->IsAlive());
  EXPECT_EQ(rig.observer.calls.load(), 0);
}

// Memory reads echo the address and add one byte past the count asked; register writes answer with
// an index.
TEST(GigEController, PayloadsOfMemoryAndRegisterWriteAcknowledges) {
  cRig rig(tController::Mode::Camera, [](cScriptPeer& p, const uSeen& s) {
    if (!s.IsCommand()) return;
    if (s.Command() == READMEM_CMD) {
      tBytes payload = Word(s.Word(0));
      // The 16-bit count sits at payload offset 6, after the 4-byte address and 2 bytes before it;
      // for 5 the bytes 1 to 5 follow the address.
      for (uint16_t i = 0; i < Get16(s.bytes, 8 + 6); ++i) payload.push_back(uint8_t(i + 1));
      payload.push_back(0xEE);  // more than asked: never copied
      p.Send(s.from, Ack(0, READMEM_ACK, s.Id(), payload));
    } else if (s.Command() == WRITEREG_CMD) {
      // The index says the device stopped at the second of three registers.
      tBytes payload;
      // A zero half, then index 1, from which the returned count of 2 is expected.
      Put16(payload, 0);
      Put16(payload, 1);
      p.Send(s.from, Ack(0, WRITEREG_ACK, s.Id(), payload));
    }
  });
  cTqEvent event;
  const uint32_t address = 0x2000;
  uint8_t buffer[6];
  std::memset(buffer, 0x55, sizeof buffer);
  ASSERT_EQ(rig.ctl->RequestMemRead(&address, buffer, 5, &event), StatusOk);
  EXPECT_EQ(event.GetValue(), 0u);
  // Only the 5 bytes asked for are copied: the sixth byte keeps its 0x55 fill and the extra 0xEE
  // is dropped.
  EXPECT_EQ(tBytes(buffer, buffer + 6), (tBytes{1, 2, 3, 4, 5, 0x55}));

  const uint32_t addresses[3] = {0x10, 0x14, 0x18};
  const uint32_t values[3] = {htonl(1), htonl(2), htonl(3)};
  uint8_t count = 3;
  // Values go out in network order, as given with htonl.
  ASSERT_EQ(rig.ctl->RequestRegWrite(addresses, values, count, &event), StatusOk);
  EXPECT_EQ(event.GetValue(), 0u);
  EXPECT_EQ(count, 2);
  auto writes = rig.peer.Of(WRITEREG_CMD);
  ASSERT_EQ(writes.size(), 1u);
  // Three address/value pairs of 8 bytes each make 24; Word(8) and Word(12) are the second pair,
  // 0x14 and 2.
  EXPECT_EQ(writes[0].Length(), 24);
  EXPECT_EQ(writes[0].Word(8), 0x14u);
  EXPECT_EQ(writes[0].Word(12), 2u);
}

TEST(GigEController, IpConfigurationAcknowledgesMustNameTheCamera) {
  const uMacAddress other = uMacAddress::FromWords(0x0254, 0x51000008);
  // Reserved half, MAC, supported modes, mode bits, current address, then five zero words: 40
  // bytes in all.
  auto block = [](const uMacAddress& mac, uint32_t ip) {
    tBytes b;
    Put16(b, 0);
    Put16(b, mac.High());
    Put32(b, mac.Low());
    Put32(b, 7);  // supported
    Put32(b, 6);  // mode bits
    Put32(b, ip);
    for (int i = 0; i < 5; ++i) Put32(b, 0);
    return b;
  };
  cRig rig(tController::Mode::Camera, [&](cScriptPeer& p, const uSeen& s) {
    if (!s.IsCommand() || s.Command() != IPCONFIG_GET_CMD) return;
    // First an answer naming another camera, then an error status whose payload has the wrong
    // length; both must be dropped.
    p.Send(s.from, Ack(0, IPCONFIG_GET_ACK, s.Id(), block(other, 0x0A000001)));
    p.Send(s.from, Ack(0x8006, IPCONFIG_GET_ACK, s.Id(), Word(0)));  // error of wrong length
    std::this_thread::sleep_for(20ms);
    p.Send(s.from, Ack(0, IPCONFIG_GET_ACK, s.Id(), block(kCamera, 0x0A000002)));
  });
  cTqEvent event;
  uIpConfigPayload got;
  ASSERT_EQ(rig.ctl->RequestIPConfigGet(&got, &event), StatusOk);
  EXPECT_EQ(event.GetValue(), 0u);
  EXPECT_EQ(got.modeBits, 6u);
  EXPECT_EQ(got.supportedModes, 7u);
  // The address stays as received, in network order.
  EXPECT_EQ(got.currentIp, htonl(0x0A000002));  // addresses stay in network order
  auto seen = rig.peer.Of(IPCONFIG_GET_CMD);
  ASSERT_EQ(seen.size(), 1u);
  // The request carries the same 40-byte layout, with the camera's MAC in front.
  EXPECT_EQ(seen[0].Length(), 40);
  EXPECT_EQ(seen[0].Word(0), 0x0254u);
  EXPECT_EQ(seen[0].Word(4), kCamera.Low());
}

TEST(GigEController, CommandsThatCannotBeBuiltEndWith8FFFAndKeepTheLink) {
  cRig rig(tController::Mode::Camera, AnswerReads);
  cTqEvent event;
  uint32_t addresses[136] = {};
  uint32_t values[136];
  // Counts 0 and 136 for register reads, and an action with 525 data bytes, all fail to be built.
  uint8_t none = 0, tooMany = 136;
  // The request is accepted and the event ends it with 0x8FFF, without anything being sent.
  ASSERT_EQ(rig.ctl->RequestRegRead(addresses, values, none, &event), StatusOk);
  EXPECT_EQ(event.GetValue(), 0x8FFFu);
  ASSERT_EQ(rig.ctl->RequestRegRead(addresses, values, tooMany, &event), StatusOk);
  EXPECT_EQ(event.GetValue(), 0x8FFFu);
  std::vector<uint8_t> big(525, 1);
  ASSERT_EQ(rig.ctl->RequestAction(36, big.data(), 525, nullptr, 0, &event), StatusOk);
  EXPECT_EQ(event.GetValue(), 0x8FFFu);
  EXPECT_EQ(GvcpStatusToStatus(0x8FFF), StatusPlatformFailure);
  // Failures to build do not touch the link: the next read still works and is the only datagram in
  // the log.
  EXPECT_TRUE(rig.ctl->IsAlive());
  uint32_t v = 0;
  EXPECT_EQ(rig.Read(0x30, &v).second, 0u);
  EXPECT_EQ(v, 0x1030u);
  EXPECT_EQ(rig.peer.Log().size(), 1u);  // nothing of the failed ones went out
}

TEST(GigEController, DisabledControllerRefusesRegistersAndEndsTheRestAtOnce) {
  // Not enabled, so register requests are refused and others end without being sent.
  cRig rig(tController::Mode::Loader, AnswerReads, /*enable=*/false);
  EXPECT_FALSE(rig.ctl->IsEnabled());
  // Refused at once with StatusAborted; first is the request status.
  EXPECT_EQ(rig.Read(0x10).first, StatusAborted);
  cTqEvent event;
  uint8_t reply[4];
  const auto before = tClock::now();
  ASSERT_EQ(rig.ctl->RequestStatus(17, reply, 4, &event), StatusOk);
  EXPECT_EQ(event.GetValue(), kNoMsg);
  // Sent and unanswered, it would have taken all the retries.
  EXPECT_LT(tClock::now() - before, 500ms);
  // Leaves time for any stray datagram to show up in the log before it is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(rig.peer.Log().empty());
  // Being disabled is neither a lost link nor a reason for a callback.
  EXPECT_TRUE(rig.ctl->IsAlive());
  EXPECT_EQ(rig.observer.calls.load(), 0);
}

TEST(GigEController, StoppingReleasesTheRequesterInFlight) {
  // The device never answers, so the read would otherwise wait for all its retries.
  cRig rig(tController::Mode::Camera, nullptr);
  std::atomic<uint32_t> final{0};
  std::thread waiter([&] { final = rig.Read(0x10).second; });
  // Stops only once the read is on the wire, so it is really in flight.
  ASSERT_TRUE(rig.peer.WaitUntil([](auto& log) { return !log.empty(); }, 2s));
  const auto before = tClock::now();
  rig.ctl->Stop();
  rig.ctl->WaitFor(0);
  waiter.join();
  // Released well within 1000 ms, far sooner than the retries would take.
  EXPECT_LT(tClock::now() - before, 1000ms);
  EXPECT_EQ(final.load(), kNoMsg);
  EXPECT_EQ(rig.observer.calls.load(), 0);  // stopping is not a lost link
  // After the stop nothing is queued any more.
  EXPECT_EQ(rig.Read(0x14).first, StatusPlatformFailure);
}

// ------------------------------------------------------------- heartbeat

TEST(GigEController, HeartbeatTimingArithmetic) {
  // Each step sets retries, time-out or period and checks what the setter returns; each case then
  // checks the final time-out and period.
  struct uStep {
    int what;  // 0 retries, 1 time-out, 2 period
    uint32_t value;
    uint32_t returned;  // time-out or period returned (not checked for retries)
  };
  struct uCase {
    const char* name;
    std::vector<uStep> steps;
    uint32_t timeout, period;
  };
  // A time-out of 900 or 600 is raised to 3100; a period above what the time-out allows is cut,
  // 4000 to 3100 for a 6000 ms time-out; time-out 0 sets both to 0.
  const uCase cases[] = {
      {"6000 ms time-out", {{1, 6000, 6000}}, 6000, 3100},
      {"5000 ms time-out", {{1, 5000, 5000}}, 5000, 2100},
      {"900 ms time-out is raised", {{1, 900, 3100}}, 3100, 200},
      {"loader: 900 ms then 10 retries", {{1, 900, 3100}, {0, 10, 0}}, 3700, 200},
      {"no access: 600 ms then 2 retries", {{1, 600, 3100}, {0, 2, 0}}, 3100, 1200},
      {"period within the time-out", {{1, 6000, 6000}, {2, 1000, 1000}}, 6000, 1000},
      {"period cut to the time-out", {{1, 6000, 6000}, {2, 4000, 3100}}, 6000, 3100},
      {"time-out 0 stops asking", {{1, 6000, 6000}, {1, 0, 0}}, 0, 0},
      {"shorter period kept by a longer time-out", {{1, 6000, 6000}, {1, 8000, 8000}}, 8000, 3100},
  };
  // Both with and without the controller's thread, so the arithmetic must not depend on it
  // running.
  for (bool running : {true, false}) {
    for (const uCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (running ? " (thread)" : " (no thread)"));
      // Port 9 on loopback; no request is made, so nothing is ever answered.
      uSocketAddress to = uSocketAddress::Make(9, kLoopback);
      cLinkObserver observer;
      tController ctl(tController::Mode::Camera, &to, kCamera, uMacAddress{}, &observer);
      ASSERT_EQ(ctl.status, StatusOk);
      if (running) {
        ASSERT_EQ(ctl.Start(), StatusOk);
        ASSERT_EQ(ctl.WaitStarted(2000), StatusOk);
      }
      // Defaults before any setting: 7 retries and a 750 ms period.
      EXPECT_EQ(ctl.GetRetries(), 7u);
      EXPECT_EQ(ctl.GetHeartbeatPeriod(), 750u);
      for (const uStep& s : c.steps) {
        // SetRetries returns a status; the other two return the value in effect.
        if (s.what == 0)
          EXPECT_EQ(ctl.SetRetries(s.value), StatusOk);
        else if (s.what == 1)
          EXPECT_EQ(ctl.SetHeartbeatTimeout(s.value), s.returned);
        else
          EXPECT_EQ(ctl.SetHeartbeatPeriod(s.value), s.returned);
      }
      EXPECT_EQ(ctl.GetHeartbeatTimeout(), c.timeout);
      EXPECT_EQ(ctl.GetHeartbeatPeriod(), c.period);
      if (running) {
        ctl.Stop();
        ctl.WaitFor(0);
      }
    }
  }
}

// Start times of the heartbeats (reads of the privilege register) in the log.
std::vector<tClock::time_point> Heartbeats(const std::vector<uSeen>& log,
                                           tClock::time_point after) {
  // Counts each id once, so consecutive retransmissions of one heartbeat are not taken as separate
  // beats.
  std::vector<tClock::time_point> out;
  uint16_t last = 0;
  for (const uSeen& s : log)
    if (s.IsCommand() && s.Command() == READREG_CMD && s.Word(0) == 0x0A00 && s.at > after &&
        s.Id() != last) {
      out.push_back(s.at);
      last = s.Id();
    }
  return out;
}

TEST(GigEController, HeartbeatFollowsTheNewPeriodAndKeepsRunningAtTimeoutZero) {
  cRig rig(tController::Mode::Camera, AnswerReads);
  // The controller starts its heartbeat only once it is idle after a first command.
  EXPECT_EQ(rig.Read(0x10).second, 0u);  // the idle controller starts its heartbeat
  // 900 is raised to 3100, which brings the period down to 200 ms.
  EXPECT_EQ(rig.ctl->SetHeartbeatTimeout(900), 3100u);
  // The timer keeps its rate, so one late beat is followed by a short gap;
  // the mean interval of several beats shows the period: 200 ms, not the
  // 750 ms before.
  const auto meanPeriod = [&](tClock::time_point after) {
    const auto beats = Heartbeats(rig.peer.Log(), after);
    // Mean gap over all beats: e.g. six beats spanning 1000 ms give 200 ms.
    return (beats.back() - beats.front()) / (beats.size() - 1);
  };
  auto t0 = tClock::now();
  // Six beats after the change, within 10 s.
  ASSERT_TRUE(rig.peer.WaitUntil([&](auto& log) { return Heartbeats(log, t0).size() >= 6; }, 10s));
  EXPECT_GT(meanPeriod(t0), 150ms);
  EXPECT_LT(meanPeriod(t0), 450ms);
  // Time-out 0 does not restart the timer: it keeps beating at 200 ms.
  EXPECT_EQ(rig.ctl->SetHeartbeatTimeout(0), 0u);
  t0 = tClock::now();
  ASSERT_TRUE(rig.peer.WaitUntil([&](auto& log) { return Heartbeats(log, t0).size() >= 4; }, 10s));
  EXPECT_GT(meanPeriod(t0), 150ms);
  EXPECT_LT(meanPeriod(t0), 450ms);
  // Beats that are still answered keep the link and raise no callback.
  EXPECT_TRUE(rig.ctl->IsAlive());
  EXPECT_EQ(rig.observer.calls.load(), 0);
}

TEST(GigEController, HeartbeatReadingAnotherPrivilegeEndsTheLink) {
  // Counts every read of 0x0A00, the test's own first read included.
  std::atomic<int> privilegeReads{0};
  std::atomic<bool> changeComing{false};
  cTqEvent releaseAnswer;
  // Reads of 0x0A00 return 2 for the first three; the fourth blocks the peer's thread until
  // released, then returns 0.
  cRig rig(tController::Mode::Camera, [&](cScriptPeer& p, const uSeen& s) {
    if (!s.IsCommand() || s.Command() != READREG_CMD) return;
    if (s.Word(0) != 0x0A00) {
      p.Send(s.from, Ack(0, READREG_ACK, s.Id(), Word(0x1234)));
      return;
    }
    // Reads of the privilege: ours (2) for the first three, then another
    // host's control has replaced it (0).
    if (++privilegeReads <= 3) {
      p.Send(s.from, Ack(0, READREG_ACK, s.Id(), Word(2)));
      return;
    }
    changeComing = true;
    // Holds the peer's thread, so the fatal answer comes only after the requester below has
    // queued.
    releaseAnswer.WaitFor(2000);
    p.Send(s.from, Ack(0, READREG_ACK, s.Id(), Word(0)));
  });
  uint32_t privilege = 0;
  // The first of the three reads answered with 2.
  EXPECT_EQ(rig.Read(0x0A00, &privilege).second, 0u);
  EXPECT_EQ(privilege, 2u);
  // From now on the controller compares each heartbeat's answer with 2.
  rig.ctl->SetExpectedPrivilege(2);
  // Heartbeats every 200 ms, so the second and third privilege reads come quickly.
  EXPECT_EQ(rig.ctl->SetHeartbeatTimeout(900), 3100u);  // heartbeat every 200 ms

  // While the fatal heartbeat waits for its answer, a requester queues.
  const auto until = tClock::now() + 5s;
  while (!changeComing && tClock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(changeComing);
  EXPECT_EQ(rig.observer.calls.load(), 0);  // matching heartbeats kept the link
  std::atomic<uint32_t> queued{0};
  // Queues behind the heartbeat in flight; it must end with kNoMsg once the link is lost.
  std::thread waiter([&] { queued = rig.Read(0x0938).second; });
  std::this_thread::sleep_for(100ms);
  // Lets the script send the privilege 0.
  releaseAnswer.Signal(0);
  waiter.join();
  EXPECT_EQ(queued.load(), kNoMsg);
  EXPECT_EQ(rig.observer.calls.load(), 1);
  // The loss is reported on the controller's thread, not on the waiting requester's.
  EXPECT_EQ(rig.observer.thread.load(), rig.ctl->GetId());
  EXPECT_FALSE(rig.ctl->IsAlive());
  const size_t sent = rig.peer.Log().size();
  // Two heartbeat periods of 200 ms, in which nothing more may be sent.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(rig.peer.Log().size(), sent);  // no heartbeat after the loss
  EXPECT_EQ(rig.observer.calls.load(), 1);
}

TEST(GigEController, RetriesFollowSetRetries) {
  std::atomic<int> beats{0};
  // Loader mode with its own ack flag: heartbeats are vendor status commands, which the script
  // answers; actions go unanswered.
  cRig rig(tController::Mode::LoaderOwnAckFlag, [&](cScriptPeer& p, const uSeen& s) {
    if (!s.IsCommand() || s.Command() != VENDOR_STATUS_CMD) return;
    ++beats;
    p.Send(s.from,
           Ack(0, VENDOR_STATUS_ACK, s.Id(), VendorPayload(0xA73C, kCamera, s.Word(12), Word(0))));
  });
  // 900 becomes 3100; the retries set next give the 3700 ms time-out of the loader case in the
  // timing arithmetic.
  EXPECT_EQ(rig.ctl->SetHeartbeatTimeout(900), 3100u);
  EXPECT_EQ(rig.ctl->SetRetries(10), StatusOk);
  cTqEvent event;
  // Code 32 without data and without reply; the call returns only when the command ends.
  ASSERT_EQ(rig.ctl->RequestAction(32, nullptr, 0, nullptr, 0, &event), StatusOk);
  // No answer to the action: it ends by retries, 11 transmissions later.
  EXPECT_EQ(event.GetValue(), kNoMsg);
  // One first transmission plus the 10 retries set above.
  EXPECT_EQ(rig.peer.Of(VENDOR_ACTION_CMD).size(), 11u);
  // The unanswered action ends the link, reported once.
  EXPECT_EQ(rig.observer.calls.load(), 1);
}

TEST(GigEController, LoaderHeartbeatKeepsAnswerableLinkAlive) {
  cRig rig(tController::Mode::LoaderOwnAckFlag, [&](cScriptPeer& p, const uSeen& s) {
    if (!s.IsCommand() || s.Command() != VENDOR_STATUS_CMD) return;
    p.Send(s.from,
           Ack(0, VENDOR_STATUS_ACK, s.Id(), VendorPayload(0xA73C, kCamera, s.Word(12), Word(0))));
  });
  // Heartbeats every 200 ms.
  EXPECT_EQ(rig.ctl->SetHeartbeatTimeout(900), 3100u);
  cTqEvent event;
  uint8_t reply[4];
  // A status request with code 17, answered with the code it carries.
  ASSERT_EQ(rig.ctl->RequestStatus(17, reply, 4, &event), StatusOk);
  // The request, then heartbeats of the same kind.
  ASSERT_TRUE(rig.peer.WaitUntil(
      [](const std::vector<uSeen>& log) {
        size_t n = 0;
        for (const uSeen& s : log) n += s.IsCommand() && s.Command() == VENDOR_STATUS_CMD;
        // The request plus at least three heartbeats.
        return n >= 4;
      },
      10s));
  auto beats = rig.peer.Of(VENDOR_STATUS_CMD);
  for (const uSeen& s : beats) {
    // The heartbeats carry the same code 17 as the request and the mode's own ack flag 0x80.
    EXPECT_EQ(s.Word(12), 17u);
    EXPECT_EQ(s.Flags(), 0x80);
  }
  // Answered heartbeats keep the link alive.
  EXPECT_TRUE(rig.ctl->IsAlive());
}

}  // namespace
