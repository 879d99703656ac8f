/*
 * Runs the MIDI input and the node that reads it against a scripted backend. A test queues raw
 * messages, midi_update drains them into a table of channels and numbers and a short list of
 * recent messages, and node_midi_update then turns these into the node's values or a learned
 * control. The order matters: midi_init comes before any reading, and a node sees a message only
 * after the midi_update that read it. The last test leaves the script aside and uses the real
 * library.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "graph/midi_handler.h"
#include "support/midi/fake_midi.h"
#include "modulator_fixture.h"

using namespace graph;
using namespace fake_midi;

namespace {


// Each test gets a fresh fake with two ports, but midi_init is left to the test so that it can
// change the ports or the failing call first.
class Midi : public Modulators {
 protected:
  Midi() {
    g_fake = Fake_Midi{};
    g_fake.ports = {"Port A", "Port B"};
    midi_set_backend(&FAKE);
  }
  ~Midi() override {
    // Must run while the fake is still set, since the input is freed through the backend that
    // created it.
    midi_fini();
    midi_set_backend(nullptr);
  }
  static void send(std::vector<uint8_t> m) { g_fake.queue.push_back(std::move(m)); }
  // Reads the table directly with no range check, so both numbers must be valid positions.
  const Midi_Control_Entry& entry(int channel, int number) {
    return midi_state().controls[size_t(channel)][size_t(number)];
  }
};

TEST_F(Midi, NoPortTearsDownAndIsRetried) {
  g_fake.ports.clear();
  midi_init();
  EXPECT_EQ(midi_state().input, nullptr);
  // With no port to offer, the input just created is given back, so a later midi_init can start
  // over.
  EXPECT_FALSE(g_fake.created);  // freed again
  midi_update(0);                // does nothing
  EXPECT_EQ(g_fake.opened, -1);
  g_fake.ports = {"Late port"};
  midi_init();
  EXPECT_NE(midi_state().input, nullptr);
  EXPECT_EQ(midi_state().port_names, (std::vector<std::string>{"Late port"}));
}

// Each round makes one backend call fail at a later stage, and all must end alike: no input, no
// names and nothing left created.
TEST_F(Midi, AFailingCallDuringInitTearsDown) {
  for (const char* call : {"create", "count", "name"}) {
    g_fake = Fake_Midi{};
    g_fake.ports = {"Port A", "Port B"};
    g_fake.fail = call;
    midi_init();
    EXPECT_EQ(midi_state().input, nullptr) << call;
    EXPECT_TRUE(midi_state().port_names.empty()) << call;
    EXPECT_FALSE(g_fake.created) << call;
  }
}

TEST_F(Midi, NegativePortListsNamesAndOpensNothing) {
  midi_init();
  EXPECT_EQ(midi_state().port_names, (std::vector<std::string>{"Port A", "Port B"}));
  send({0x90, 60, 100});
  // A negative port means none is chosen. The queued message stays where it is, as nothing is read
  // without an open port.
  midi_update(-1);
  EXPECT_EQ(g_fake.opened, -1);
  EXPECT_EQ(midi_state().open_port, -1);
  EXPECT_EQ(g_fake.queue.size(), 1u);
}

TEST_F(Midi, PortChangeClosesTheOldPortAndOpensTheNew) {
  midi_init();
  midi_update(0);
  EXPECT_EQ(g_fake.opened, 0);
  EXPECT_EQ(g_fake.own_port_name, "Port A");
  // Drops the calls of the first opening, so the three compared below belong to the change of
  // port.
  g_fake.calls.clear();
  midi_update(1);
  EXPECT_EQ(g_fake.opened, 1);
  ASSERT_GE(g_fake.calls.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(g_fake.calls.begin(), g_fake.calls.begin() + 3)),
            (std::vector<std::string>{"close", "open", "ignore"}));
  midi_update(5);  // beyond the list: unchanged
  EXPECT_EQ(midi_state().open_port, 1);
  // The old port is closed and the new one opened before this call fails, so the state falls back
  // to -1. That makes the next midi_update try again.
  g_fake.fail = "ignore";  // a failed open is retried
  midi_update(0);
  EXPECT_EQ(midi_state().open_port, -1);
  g_fake.fail.clear();
  midi_update(0);
  EXPECT_EQ(midi_state().open_port, 0);
}

TEST_F(Midi, TableFollowsNotesAndControllers) {
  midi_init();
  // The low half of the status byte is the channel counted from 0, the high half the kind: 0xB3 is
  // a controller on channel 3, 0x92 a Note On and 0x82 a Note Off on channel 2.
  send({0xB3, 7, 40});
  send({0xB9, 7, 90});
  send({0x92, 60, 100});
  send({0x92, 61, 100});
  send({0x92, 61, 0});  // velocity 0 releases at once
  // Without this delay, a note pressed and released between two readings would never be seen as
  // held.
  send({0x82, 60, 0});  // Note Off: held until the next reading
  midi_update(0);
  EXPECT_EQ(get_midi_control_value(3, 7).first, 40);
  // Channels outside 0 to 15 ask across all channels, which here finds the 90 from channel 9.
  EXPECT_EQ(get_midi_control_value(-1, 7).first, 90);
  EXPECT_EQ(get_midi_control_value(16, 7).first, 90);
  EXPECT_DOUBLE_EQ(get_midi_control_value(9, 7).second, 90 / 127.0);
  EXPECT_TRUE(is_midi_control_active(2, 60));
  EXPECT_TRUE(is_midi_control_active(-1, 60));
  EXPECT_FALSE(is_midi_control_active(2, 61));
  EXPECT_FALSE(is_midi_control_active(1, 60));
  // Nothing is queued, yet this reading matters: it carries out the release that the previous one
  // only marked.
  midi_update(0);
  EXPECT_FALSE(is_midi_control_active(2, 60));
  EXPECT_EQ(entry(2, 60).released, 0);
  EXPECT_EQ(get_midi_control_value(3, 7).first, 40);  // values stay
  // Numbers outside 0 to 127 answer as an untouched control: value 0 and not active.
  EXPECT_EQ(get_midi_control_value(3, 128).first, 0);
  EXPECT_FALSE(is_midi_control_active(2, -1));
}

TEST_F(Midi, MalformedMessagesStayInBounds) {
  midi_init();
  send({0x90, 0x80, 0x7F});  // data byte with bit 7: dropped
  send({0xB0, 0x10, 0xFF});
  send({0xF8});                            // one byte
  send(std::vector<uint8_t>(2000, 0x90));  // longer than the buffer
  // A Note On needs three bytes, so this one changes no note and is not listed either.
  send({0x90, 5});
  midi_update(0);
  for (const auto& row : midi_state().controls)
    for (const Midi_Control_Entry& e : row) EXPECT_TRUE(e.velocity == 0 && e.value == 0);
  // Only the one-byte message is listed, padded with zeros to three bytes. It came after two
  // dropped ones, so a bad message does not stop the reading.
  EXPECT_EQ(midi_state().recent_messages, (std::vector<Midi_Message>{{0xF8, 0, 0}}));
  send({0x90, 5, 0x40});
  send(std::vector<uint8_t>(1000, 0x01));
  // At 1024 bytes this message is still accepted, where the one of 2000 was dropped.
  std::vector<uint8_t> long_note(1024, 0x00);
  long_note[0] = 0x91;
  long_note[1] = 9;
  long_note[2] = 3;
  send(long_note);  // only the first three bytes count
  midi_update(0);
  EXPECT_TRUE(is_midi_control_active(0, 5));
  EXPECT_EQ(entry(1, 9).velocity, 3);
}

TEST_F(Midi, RecentMessagesHoldOnlyTheLatestReading) {
  midi_init();
  // The list keeps the newest entries. Controllers 5 to 19 remain, which is 15; had the repeated
  // last message been appended, the front would be 6.
  for (int i = 0; i < 20; ++i) send({0xB0, uint8_t(i), 1});
  send({0xB0, 19, 1});  // equal to the last: not appended again
  midi_update(0);
  const auto& recent = midi_state().recent_messages;
  ASSERT_EQ(recent.size(), MIDI_MAX_RECENT);
  EXPECT_EQ(recent.front(), (Midi_Message{0xB0, 5, 1}));
  EXPECT_EQ(recent.back(), (Midi_Message{0xB0, 19, 1}));
  // A reading without messages empties the list, so one message is not reported on two frames.
  midi_update(0);
  EXPECT_TRUE(midi_state().recent_messages.empty());
}

TEST_F(Midi, IdleWaitKeepsTheMessageForTheNextReading) {
  midi_init();
  EXPECT_FALSE(midi_poll_for_activity());  // no port open yet
  midi_update(0);
  EXPECT_FALSE(midi_poll_for_activity());
  send({0x90, 64, 90});
  send({0xB0, 1, 2});
  // Looking takes one message off the queue and sets it aside. The second call finds it there and
  // takes no other, so one is left in the queue.
  EXPECT_TRUE(midi_poll_for_activity());
  EXPECT_TRUE(midi_poll_for_activity());  // still the same message
  EXPECT_EQ(g_fake.queue.size(), 1u);
  // The message set aside is handled before the queued one, which keeps the order of arrival.
  midi_update(0);
  EXPECT_TRUE(is_midi_control_active(0, 64));
  EXPECT_EQ(midi_state().recent_messages, (std::vector<Midi_Message>{{0x90, 64, 90}, {0xB0, 1, 2}}));
}

TEST_F(Midi, FiniIsSafeTwice) {
  midi_init();
  midi_update(0);
  midi_fini();
  midi_fini();
  EXPECT_EQ(midi_state().input, nullptr);
  EXPECT_EQ(midi_state().open_port, -1);
  // The second midi_fini finds no input and must not free it again.
  EXPECT_EQ(std::count(g_fake.calls.begin(), g_fake.calls.end(), "free"), 1);
}

// ---------------------------------------------------------------- the node

TEST_F(Midi, NoteDecaysAfterRelease) {
  midi_init();
  auto* n = add<Node_Midi>();
  EXPECT_EQ(n->pending_midi_learn_idx, -1);
  send({0x90, 60, 100});
  midi_update(0);
  // While the note is held the value stays at 1, however many updates pass.
  for (int k = 0; k < 3; ++k) node_midi_update(n);
  EXPECT_EQ(n->current_value, (std::array<double, 3>{1, 1, 1}));
  send({0x80, 60, 0});
  midi_update(0);
  node_midi_update(n);  // still held for this update
  EXPECT_EQ(n->current_value[0], 1);
  // Completes the release; the decay starts with the next node update.
  midi_update(0);
  // After 120 updates the value is tiny but not yet 0. The next one lands on exactly 0, so the
  // decay ends instead of creeping on through ever smaller numbers.
  for (int k = 0; k < 120; ++k) node_midi_update(n);
  EXPECT_GT(n->current_value[0], 0);
  EXPECT_LT(n->current_value[0], 1e-14);
  node_midi_update(n);
  EXPECT_EQ(n->current_value[0], 0);
}

TEST_F(Midi, ControllerLevelDrivesTheOutput) {
  midi_init();
  auto* n = add<Node_Midi>();
  n->control_type = Midi_Control_Type::Control_Change;
  n->control_id_solo = Integer{7};
  send({0xB4, 7, 127});
  midi_update(0);
  node_midi_update(n);
  EXPECT_EQ(n->vtable->modulator_output(n, 0), (Signal{0.25, 0.25, 0.25}));
  n->node_width = Midi_Control_Width::Triple_Channel;
  // Each component has its own number and channel. The first finds controller 7 on channel 4 at
  // full level; channel 5 never sent it, and controller 8 was sent on no channel.
  n->control_id = {Integer{7}, Integer{7}, Integer{8}};
  n->channel = {Integer{4}, Integer{5}, Integer{-1}};
  node_midi_update(n);
  EXPECT_EQ(n->current_value, (std::array<double, 3>{1, 0, 0}));
}

TEST_F(Midi, OutOfRangeNumbersAndChannelsNeverIndexTheTable) {
  midi_init();
  send({0xB0, 127, 127});
  send({0x90, 0, 1});
  midi_update(0);
  auto* n = add<Node_Midi>();
  n->node_width = Midi_Control_Width::Triple_Channel;
  // Numbers round to the nearest whole: 127.4 reads 127, 127.5 becomes 128 and finds nothing, -0.4
  // reads note 0. A NaN number also finds nothing, while a NaN or huge channel, of either sign,
  // means all channels.
  struct Row {
    double channel, number;
    double cc_level;
    bool held;
  } rows[] = {
      {0, 127.4, 1, false}, {NAN, 127, 1, false},    {1e300, 127, 1, false}, {0, 127.5, 0, false},
      {0, NAN, 0, false},   {-1e300, -0.4, 0, true}, {16, -1, 0, false},     {0, 1e20, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.channel << " " << r.number);
    n->control_type = Midi_Control_Type::Control_Change;
    n->channel = {Integer{r.channel}, Integer{r.channel}, Integer{r.channel}};
    n->control_id = {Integer{r.number}, Integer{r.number}, Integer{r.number}};
    n->note = n->control_id;
    node_midi_update(n);
    EXPECT_EQ(n->current_value[0], r.cc_level);
    n->control_type = Midi_Control_Type::Note_Trigger;
    // Clears the level left by the controller pass; otherwise a decaying value could be taken for
    // a held note.
    n->current_value = {0, 0, 0};
    node_midi_update(n);
    EXPECT_EQ(n->current_value[0] == 1, r.held);
  }
}

TEST_F(Midi, LearningTakesTheNextMessage) {
  midi_init();
  midi_update(0);
  auto* n = add<Node_Midi>();
  n->node_width = Midi_Control_Width::Triple_Channel;
  send({0xB0, 40, 1});  // received before arming
  midi_update(0);
  n->pending_midi_learn_idx = 2;
  // The node has to see the arming in an update of its own. The message already in the recent list
  // is older than that and must not be learned.
  node_midi_update(n);  // notes the arming
  EXPECT_EQ(n->pending_midi_learn_idx, 2);
  midi_update(0);
  node_midi_update(n);  // nothing new yet
  EXPECT_EQ(n->pending_midi_learn_idx, 2);
  send({0xB0, 21, 64});
  midi_update(0);
  node_midi_update(n);
  EXPECT_EQ(n->pending_midi_learn_idx, -1);
  EXPECT_EQ(n->control_id[2].value, 21);
  // Only the armed component changes; the others keep their default of 60.
  EXPECT_EQ(n->control_id[0].value, 60);
  EXPECT_EQ(n->control_type, Midi_Control_Type::Control_Change);

  // In single width the note goes to the solo field whatever index was armed. A program change, or
  // an index with no component, ends the learning but leaves numbers and type as they were.
  struct Row {
    Midi_Control_Width width;
    int idx;
    Midi_Message m;
    double note_solo, note2, control_solo;
    Midi_Control_Type type;
  } rows[] = {
      {Midi_Control_Width::Single_Channel, 1, {0x93, 45, 9}, 45, 64, 60, Midi_Control_Type::Note_Trigger},
      {Midi_Control_Width::Single_Channel, 0, {0xC0, 5, 0}, 60, 64, 60, Midi_Control_Type::Control_Change},  // program
                                                                                                             // change
      {Midi_Control_Width::Triple_Channel,
       3,
       {0x90, 33, 9},
       60,
       64,
       60,
       Midi_Control_Type::Control_Change},  // no component 3
  };
  for (const Row& r : rows) {
    auto* m = add<Node_Midi>();
    m->node_width = r.width;
    m->control_type = Midi_Control_Type::Control_Change;
    m->pending_midi_learn_idx = r.idx;
    // Lets the node notice the arming before the message is sent, as in the sequence above.
    node_midi_update(m);
    send({r.m[0], r.m[1], r.m[2]});
    midi_update(0);
    node_midi_update(m);
    EXPECT_EQ(m->pending_midi_learn_idx, -1) << r.idx;
    EXPECT_EQ(m->note_solo.value, r.note_solo);
    EXPECT_EQ(m->note[2].value, r.note2);
    EXPECT_EQ(m->control_id_solo.value, r.control_solo);
    EXPECT_EQ(m->control_type, r.type);
  }
}

TEST_F(Midi, PanelListFollowsWidthAndEvent) {
  auto* n = add<Node_Midi>();
  std::vector<std::string> list;
  n->vtable->get_parameters(n, "", &list);
  EXPECT_EQ(list,
            (std::vector<std::string>{"#no_midi_warning", "#modulator_output", "node_width", "#midi_learn_buttons",
                                      "control_type", "#modulator_base base_solo", "amount_solo", "decay_rate_solo",
                                      "note_solo", "channel_solo", "attenuation", "#last_message"}));
  n->node_width = Midi_Control_Width::Triple_Channel;
  n->control_type = Midi_Control_Type::Control_Change;
  list.clear();
  n->vtable->get_parameters(n, "", &list);
  // The first five and last two entries are left out of the comparison. In between, triple width
  // drops the solo suffix and the controller event lists control_id in place of the note.
  EXPECT_EQ(std::vector<std::string>(list.begin() + 5, list.end() - 2),
            (std::vector<std::string>{"#modulator_base base", "amount", "decay_rate", "control_id", "channel"}));
}

// The library itself, on a machine without a sequencer device or port.
TEST(Midi_Library, InitEndsCleanlyWithoutPorts) {
  for (const Midi_Backend* b : {rtmidi_backend(), rtmidi_dummy_backend()}) {
    SCOPED_TRACE(std::string(b->name));
    midi_set_backend(b);
    midi_init();
    if (midi_state().input) {
      // A machine with a sequencer and ports: they are listed, and reading works.
      EXPECT_FALSE(midi_state().port_names.empty());
      midi_update(0);
    } else {
      EXPECT_TRUE(midi_state().port_names.empty());
      midi_update(0);
      EXPECT_EQ(midi_state().open_port, -1);
      midi_init();  // and again, as the next frame would
      // A port may turn up between the two attempts, so names are allowed here as long as an input
      // exists.
      EXPECT_TRUE(midi_state().port_names.empty() || midi_state().input);
    }
    midi_fini();
    midi_fini();
    EXPECT_EQ(midi_state().input, nullptr);
  }
  midi_set_backend(nullptr);
}

}  // namespace
