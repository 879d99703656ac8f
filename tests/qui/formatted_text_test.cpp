// Markup and markdown text: parsing, layout, links and what a click on a
// link may start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "qio/context.h"
#include "qts/runtime.h"
#include "qui/formatted_text.h"
#include "qui/layout.h"
#include "qui/shortcuts.h"
#include "support/test_support.h"
#include "support/wait.h"
#include "support/ui/ui_harness.h"

namespace {

using namespace qui;
using ui_harness::Harness;
namespace fs = std::filesystem;

// Finds the font by pointer, so the names must stand in the same order as `style.fonts`. If two
// slots held the same font, the earlier name would be returned.
std::string font_name(const Context* ctx, const qui_renderer::Font* f) {
  static constexpr const char* names[] = {"Font",       "Font_Bold",       "Font2",      "Font2_Bold",
                                          "Font_Small", "Font_Small_Bold", "Font_Large", "Font_Large_Bold",
                                          "Font_Huge",  "Font_Huge_Bold",  "Font_Mono"};
  for (size_t i = 0; i < std::size(names); i++)
    if (ctx->style.fonts[i] == f) return names[i];
  return "?";
}

// One line per item: "s:text", "nb:text", "link:text|url", "f:Font_Bold",
// "c:r,g,b,a".
std::string describe(const Context* ctx, const std::vector<Formatted_Text_Item>& items) {
  std::string out;
  for (const Formatted_Text_Item& item : items) {
    if (auto* s = std::get_if<std::string_view>(&item)) out += fmt::format("s:{}\n", *s);
    if (auto* nb = std::get_if<Formatted_Text_Non_Breaking>(&item)) out += fmt::format("nb:{}\n", nb->text);
    if (auto* l = std::get_if<Formatted_Text_Link>(&item)) out += fmt::format("link:{}|{}\n", l->text, l->url);
    if (auto* f = std::get_if<qui_renderer::Font*>(&item)) out += "f:" + font_name(ctx, *f) + "\n";
    if (auto* c = std::get_if<Color>(&item)) out += fmt::format("c:{},{},{},{}\n", c->r, c->g, c->b, c->a);
  }
  return out;
}

// The items hold views into `text`, so they are turned into a string before returning. The unusual
// starting colour makes it visible in the output when a block restores the colour that was in
// force before it.
std::string parse(Harness& h, std::string_view text) {
  Markup_Parser p;
  p.text = text;
  p.font = h.ctx->style.font(Font_Id::Font);
  p.color = {1, 2, 3, 4};  // the colour in force before the text
  process_block(h.ctx, &p);
  return describe(h.ctx, p.items);
}

TEST(Markup, ParsesBlocks) {
  Harness h;
  struct Case {
    std::string_view markup, items;
  };
  // A block that changes the font or colour emits the new value, its content and then the old
  // value, so nested blocks unwind in order. An unknown tag such as `$whatever=1` adds nothing
  // itself, but its content is still parsed. `$code` and `$nb` keep their content as written and
  // count inner braces to find their own end.
  const Case cases[] = {
      {"Press $b{Save} now", "s:Press \nf:Font_Bold\ns:Save\nf:Font\ns: now\n"},
      {"$color=#FF0000{red} text", "c:255,0,0,255\ns:red\nc:1,2,3,4\ns: text\n"},
      {"a {b} c", "s:a {b} c\n"},
      {"a } b", "s:a \n"},  // an unmatched "}" ends the text
      {"$code{$b{x}}", "f:Font_Mono\nnb:$b{x}\nf:Font\n"},
      {"$nb{ a {b} }z", "nb: a {b} \ns:z\n"},
      {"see $link = https://x.org/a {the {docs}} now", "s:see \nlink:the {docs}|https://x.org/a\ns: now\n"},
      {"$ h1 {T}", "f:Font_Huge\ns:T\nf:Font\n"},
      {"$dim{a $h2{b} c}", "c:140,140,140,255\ns:a \nf:Font_Large\ns:b\nf:Font\ns: c\nc:1,2,3,4\n"},
      {"$whatever=1{a $b{c}}", "s:a \nf:Font_Bold\ns:c\nf:Font\n"},
      {"cost: 5$ total", "s:cost: 5$ total\n"},  // no "{" after the "$": plain text
      {"$b{unclosed", "f:Font_Bold\ns:unclosed\nf:Font\n"},
      {"$code{open", "f:Font_Mono\nnb:open\nf:Font\n"},
      // A malformed colour keeps the one in force.
      {"$color=red{x}", "c:1,2,3,4\ns:x\nc:1,2,3,4\n"},
      {"$color=#12345G{x}", "c:1,2,3,4\ns:x\nc:1,2,3,4\n"},
      {"$color=#1234567{x}", "c:1,2,3,4\ns:x\nc:1,2,3,4\n"},
  };
  const Color dim = h.ctx->style.color(Color_Id::Text_Dim);
  for (const Case& c : cases) {
    std::string want(c.items);
    // The grey in the table only holds a place: the 15 characters after "c:" are
    // "140,140,140,255", and they are replaced by the style's actual dim colour.
    if (c.markup.starts_with("$dim")) want.replace(2, 15, fmt::format("{},{},{},{}", dim.r, dim.g, dim.b, dim.a));
    EXPECT_EQ(parse(h, c.markup), want) << c.markup;
  }
}

// A parser that stopped advancing on some odd mix of tokens would hang here. The fixed seed makes
// each run try the same 10000 texts, of 0 to 15 pieces each.
TEST(Markup, RandomMarkupAlwaysEnds) {
  Harness h;
  std::mt19937 rng(11);
  const std::string_view pieces[] = {"$", "{", "}", "=", "b", "link", "code", "nb", " ", "x", "color", "#FF00FF"};
  for (int i = 0; i < 10000; i++) {
    std::string text;
    const int n = int(rng() % 16);
    for (int k = 0; k < n; k++) text += pieces[rng() % std::size(pieces)];
    Markup_Parser p;
    p.text = text;
    p.font = h.ctx->style.font(Font_Id::Font);
    process_block(h.ctx, &p);
    ASSERT_LE(p.position, text.size()) << text;
    for (const Formatted_Text_Item& item : p.items)
      if (auto* s = std::get_if<std::string_view>(&item)) {
        // Each view must lie inside the source text, because the items point into it instead of
        // owning copies.
        ASSERT_GE(s->data(), text.data());
        ASSERT_LE(s->data() + s->size(), text.data() + text.size());
      }
  }
}

struct Mono : testing::Test {
  Harness h{{.monospace = true}};
  // The metrics come from the harness, so `h` has to stay the first member.
  float adv = h.advance();
  float ch = h.ctx->style.font(Font_Id::Font)->character_height;
  // Distance between baselines in whole pixels, with the fraction dropped, so that line n is
  // expected at exactly `ch + n * pitch` below the top.
  int32_t pitch = int32_t(ch * h.ctx->style.line_height);

  void draw(std::string_view markup, int32_t width, bool trusted = true) {
    h.frame([&] {
      // The origin is not zero so that a missing offset shows up: text starts at x 10 and the
      // first baseline is at 20 + `ch`.
      push_layout(h.ctx, {10, 20, width, 400}, {0, 0});
      markup_text(h.ctx, markup, trusted);
      drop_layout(h.ctx);
    });
  }
};

TEST_F(Mono, RunsAndFonts) {
  draw("Press $b{Save} now", 1000);
  const auto* save = h.text("Save");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->font, h.ctx->style.font(Font_Id::Font_Bold));
  ASSERT_NE(h.text("now"), nullptr);
  EXPECT_EQ(h.text("now")->font, h.ctx->style.font(Font_Id::Font));
  // Text is drawn one word at a time and a space stays with the word before it, so the run is
  // "Press " with its blank, while the last word is plain "now".
  EXPECT_EQ(h.text("Press ")->pen.x, 10);
  EXPECT_EQ(h.text("Press ")->pen.y, 20 + ch);  // the baseline of the first line
  EXPECT_EQ(h.text("now")->pen.y, 20 + ch);
}

TEST_F(Mono, ColourBlockRestoresTheColour) {
  draw("$color=#FF0000{red} text", 1000);
  EXPECT_EQ(h.text("red")->color, (Color{255, 0, 0, 255}));
  EXPECT_EQ(h.text("text")->color, h.ctx->style.color(Color_Id::Text));
}

TEST_F(Mono, WrapsWordsAndOverflowsLongOnes) {
  // Five advances wide: "ab cd" fits the first line only up to "ab ".
  draw("ab cd enormousword $link=https://a.b{long link text}", int32_t(5 * adv));
  EXPECT_EQ(h.text("ab ")->pen.y, 20 + ch);
  EXPECT_EQ(h.text("cd ")->pen.y, 20 + ch + pitch);
  // A word wider than the layout moves to a line of its own and runs past the edge instead of
  // being split.
  EXPECT_EQ(h.text("enormousword ")->pen.x, 10);
  EXPECT_EQ(h.text("enormousword ")->pen.y, 20 + ch + 2 * pitch);
  const auto* link = h.text("long link text");  // never broken
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->pen.y, 20 + ch + 3 * pitch);
  EXPECT_EQ(link->color, h.ctx->style.color(Color_Id::Accent));
}

TEST_F(Mono, NewlinesStartLines) {
  draw("a\nb", 1000);
  EXPECT_EQ(h.text("b")->pen.x, 10);
  EXPECT_EQ(h.text("b")->pen.y, 20 + ch + pitch);
}

// The text must reserve the height it used, or the next widget would be placed on top of its later
// lines.
TEST_F(Mono, TextHeightGrowsTheLayout) {
  int32_t next_y = 0;
  h.frame([&] {
    push_layout(h.ctx, {0, 0, int32_t(5 * adv), 400}, {0, 0});
    markup_text(h.ctx, "ab cd", true);
    next_y = layout_next(h.ctx).y;
    drop_layout(h.ctx);
  });
  EXPECT_GE(next_y, int32_t(ch) + pitch);
}

// A link drawn at a known place: hovered, clicked.
struct Link : Mono {
  // A point just inside the link, 2 px right of its start and 3 px above the baseline. It relies
  // on the frame drawn before, so the link must have been drawn at least once.
  Vec2i spot() {
    const auto* t = h.text("Docs");
    EXPECT_NE(t, nullptr);
    return t ? Vec2i{int32_t(t->pen.x + 2), int32_t(t->pen.y - 3)} : Vec2i{};
  }
  // Link text has the accent colour too, so an underline is recognised by being a plain rect one
  // pixel high.
  std::vector<ui_harness::Record> underlines() {
    std::vector<ui_harness::Record> out;
    for (const auto& r : h.with_color(h.ctx->style.color(Color_Id::Accent)))
      if (r.kind == qui_renderer::Prim_Kind::Rect && r.rect.h == 1) out.push_back(r);
    return out;
  }
  // Three frames are needed: the first shows where the link is, the second lets it see the mouse
  // over it, and the third handles the click.
  void click_link(std::string_view markup, bool trusted) {
    draw(markup, 1000, trusted);
    h.move(spot());
    draw(markup, 1000, trusted);
    h.click();
    draw(markup, 1000, trusted);
  }
};

TEST_F(Link, UnderlinedOnlyWhileHovered) {
  const std::string_view m = "see $link=https://x.org{Docs}";
  draw(m, 1000);
  EXPECT_TRUE(underlines().empty());
  h.move(spot());
  draw(m, 1000);
  draw(m, 1000);
  ASSERT_EQ(underlines().size(), 1u);
  const auto* t = h.text("Docs");
  EXPECT_EQ(underlines()[0].rect.x, t->pen.x);
  EXPECT_EQ(underlines()[0].rect.y, 20 + ch + 2);  // the run's bottom + 2 px
  EXPECT_EQ(underlines()[0].rect.w, 4 * adv);
  // Hovering long enough shows where the link goes.
  for (int i = 0; i < 40; i++) draw(m, 1000);
  EXPECT_NE(h.text("https://x.org"), nullptr);
}

TEST_F(Link, TrustedCommandLinkPerforms) {
  click_link("$link=shortcut://undo{Docs}", true);
  // The click only queues the shortcut, and asking for it here takes it out as the application
  // would.
  EXPECT_TRUE(consume_shortcut(h.ctx, "undo"));
}

std::vector<std::string> g_asked;

TEST_F(Link, UntrustedCommandLinkAsksFirst) {
  g_asked.clear();
  h.ctx->confirm_command = [](Context*, std::string_view command) { g_asked.emplace_back(command); };
  click_link("$link=shortcut://delete{Docs}", false);
  EXPECT_EQ(g_asked, std::vector<std::string>{"delete"});
  EXPECT_FALSE(consume_shortcut(h.ctx, "delete"));

  h.ctx->confirm_command = nullptr;  // nobody to ask: nothing runs
  click_link("$link=shortcut://delete{Docs}", false);
  EXPECT_FALSE(consume_shortcut(h.ctx, "delete"));
}

TEST(OpenableUrl, OnlyPlainWebAddresses) {
  struct Case {
    std::string_view url;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.com/a'b;$(x)", true},
      {"http://example.com", true},
      {"https://x.org?q=1", true},
      {"file:///etc/passwd", false},
      {"javascript:x", false},
      {"-h", false},
      {"http://a b", false},
      {"https://x.org/\nrm", false},
      {"https://x.org/\t", false},
      {"https://", false},
      {"https:///path", false},
      {"HTTPS://x.org", false},
      {"ftp://x.org", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_openable_url(c.url), c.ok) << c.url;
}

// An `xdg-open` on PATH that records its arguments, one per line.
struct Opener : Link {
  fs::path dir = test_support::temp_dir();
  fs::path log = dir / "argv";
  // `getenv` returns null when PATH is unset, and a string must not be built from that.
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";

  void SetUp() override {
    h.ctx->qio_ctx = &qio::g_ctx;
    // The test's directory goes in front, so its script is found before an installed `xdg-open`.
    // PATH belongs to the whole process, which is why `TearDown` puts the old value back.
    setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    fs::remove_all(dir);
  }
  void script(std::string_view body) {
    const fs::path p = dir / "xdg-open";
    // The temporary stream closes at the end of this statement. That matters because Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
  }
  // The child's argv as written, once it is there.
  std::vector<std::string> argv() {
    // The script creates "done" only after its last argument is written, so waiting for the log
    // itself could return half a list.
    test_support::wait_until([&] { return fs::exists(dir / "done"); });
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Counts children of this process that have exited but have not been waited for. Entries of
  // /proc without a readable stat file, including processes that vanish during the scan, are
  // skipped.
  static int zombie_children() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      std::ifstream stat(e.path() / "stat");
      std::string s;
      if (!std::getline(stat, s)) continue;
      // The process name stands in parentheses and may itself contain spaces or a ")", so parsing
      // starts after the last one: "42 (a) b) Z 7" leaves "Z 7", the state and the parent id.
      const size_t close = s.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(s.substr(close + 2));
      char state = 0;
      int ppid = 0;
      rest >> state >> ppid;
      n += ppid == getpid() && state == 'Z';
    }
    return n;
  }
  std::string record_argv() {
    // `"$@"` in quotes keeps each argument whole, so an address split at a blank would show up as
    // extra lines.
    return fmt::format("for a in \"$0\" \"$@\"; do echo \"$a\" >> '{}'; done\n: > '{}'\n", log.string(),
                       (dir / "done").string());
  }
};

TEST_F(Opener, PassesTheUrlAsTheOneArgument) {
  script(record_argv());
  const std::string url = "https://example.com/a'b;$(x)";
  click_link("$link=" + url + "{Docs}", true);
  const std::vector<std::string> got = argv();
  // Two lines mean the script's own path and a single argument. A shell in between would have
  // altered the quote, the ";" or the `$(x)`.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(fs::path(got[0]).filename(), "xdg-open");
  EXPECT_EQ(got[1], url);
}

TEST_F(Opener, RefusedLinksStartNothing) {
  script(record_argv());
  for (std::string_view url : {"file:///etc/passwd", "javascript:x", "-h", "http://a b"}) {
    click_link(fmt::format("$link={}{{Docs}}", url), false);
    click_link(fmt::format("$link={}{{Docs}}", url), true);
  }
  // Called directly, so the line break reaches the check without passing through the markup
  // parser.
  open_link(h.ctx, "https://x.org/\nmore", true);
  // There is no event to wait for when nothing should happen, so a wrongly started opener gets a
  // moment to write its log.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(log));
}

TEST_F(Opener, ABlockedOpenerNeverHoldsTheFrameAndIsReaped) {
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The script blocks on the fifo until the test writes to it further down. If the click waited
  // for the opener, the test would never get that far.
  script(fmt::format("read line < '{}'\n", fifo.string()) + record_argv());
  click_link("$link=https://x.org{Docs}", true);
  for (int i = 0; i < 3; i++) draw("$link=https://x.org{Docs}", 1000);
  EXPECT_FALSE(fs::exists(dir / "done"));  // still blocked, yet the frames ran
  // Opening the fifo for writing waits until the script has opened it for reading, so the line
  // cannot be lost.
  std::ofstream(fifo) << "go\n";
  ASSERT_EQ(argv().size(), 2u);
  // The child may take a moment to exit after creating "done", so the count is polled instead of
  // read once.
  EXPECT_TRUE(test_support::wait_until([] { return zombie_children() == 0; }));
}

struct Markdown : Mono {
  std::string clicked;
  // `clicked` is overwritten by each frame, so it holds only what the latest one returned.
  void md(std::string_view text) {
    h.frame([&] {
      push_layout(h.ctx, {0, 0, 600, 800}, {0, 0});
      clicked = markdown_text(h.ctx, text, true);
      drop_layout(h.ctx);
    });
  }
};

TEST_F(Markdown, LinesByKind) {
  // A "#" needs a blank after it to make a title: "#word" keeps its sign and gets another font. In
  // a link line the part after "##" is shown in place of the address.
  md("# Title\n- top\n  - inner\n#word\n---\nhttps://x.org##Docs\nplain");
  const Style& st = h.ctx->style;
  EXPECT_EQ(h.text("Title")->font, st.fonts[size_t(Font_Id::Font_Huge)]);
  // Two spaces of indentation move a bullet 22 px right.
  EXPECT_EQ(h.text("inner")->pen.x - h.text("top")->pen.x, 22);
  EXPECT_EQ(h.text("#word")->font, st.fonts[size_t(Font_Id::Font2)]);
  EXPECT_EQ(h.text("Docs")->color, st.colors[size_t(Color_Id::Accent)]);
  EXPECT_EQ(h.text("https://x.org"), nullptr);
  EXPECT_FALSE(h.with_color(st.colors[size_t(Color_Id::Dimmer)]).empty());  // the rule
}

TEST_F(Markdown, ProjectLinkIsReturned) {
  const std::string_view text = "intro\nproject://templates/fire.flare##Fire";
  md(text);
  const auto* t = h.text("Fire");
  ASSERT_NE(t, nullptr);
  h.move({int32_t(t->pen.x + 2), int32_t(t->pen.y - 3)});
  md(text);
  h.click();
  md(text);
  EXPECT_EQ(clicked, "templates/fire.flare");
  md(text);
  EXPECT_EQ(clicked, "");
}

}  // namespace
