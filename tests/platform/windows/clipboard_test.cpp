// The clipboard on Wine's desktop, checked against what other programs put there and read from it through
// the plain clipboard calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "foreign_clipboard.h"
#include "platform/clipboard.h"

namespace vocadra::platform {
namespace {

using namespace std::chrono_literals;
using namespace wintest;

void placeWide(const std::wstring& text) {
  ASSERT_TRUE(place({{CF_UNICODETEXT, unicodeTextBytes(text)}}));
}
void placePicture() {
  ASSERT_TRUE(place({{CF_DIB, onePixelPicture()}}));
}

// Another program's window that opens the clipboard and keeps it open until told to let go. (The system
// tells openers apart by their window: two openers without one would both get in.)
class ClipboardHolder {
 public:
  ClipboardHolder() {
    thread_ = std::thread([this] {
      HWND window =
          CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
      const bool opened = window && OpenClipboard(window);
      {
        std::unique_lock lock(m_);
        held_ = opened;
        ready_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return letGo_; });
      }
      if (opened) CloseClipboard();
      if (window) DestroyWindow(window);
    });
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return ready_; });
  }
  ~ClipboardHolder() {
    letGo();
    thread_.join();
  }
  bool held() const { return held_; }
  void letGo() {
    std::lock_guard lock(m_);
    letGo_ = true;
    cv_.notify_all();
  }

 private:
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool ready_ = false, held_ = false, letGo_ = false;
};

TEST(WindowsClipboard, TextWrittenIsUnicodeTextOthersReadAndReadsBackTheSame) {
  struct Case {
    const char* utf8;
    const wchar_t* utf16;
  };
  const Case cases[] = {
      {"Привет, мир", L"Привет, мир"},
      {"line one\r\nline two", L"line one\r\nline two"},
      {"emoji \xF0\x9F\x98\x80 outside the basic plane", L"emoji \U0001F600 outside the basic plane"},
      {"", L""},
  };
  const auto clipboard = makeClipboard();
  for (const Case& c : cases) {
    ASSERT_EQ(clipboard->writeText(c.utf8), std::nullopt) << c.utf8;
    EXPECT_EQ(foreignRead(), std::wstring(c.utf16)) << c.utf8;
    EXPECT_EQ(clipboard->readText(), std::string(c.utf8));
  }
}

TEST(WindowsClipboard, ReadsOtherProgramsTextUpToItsFirstNulAndNothingElse) {
  struct Case {
    const char* what;
    std::function<void()> put;
    std::optional<std::string> read;
  };
  const Case cases[] = {
      {"text with a NUL inside", [] { placeWide(std::wstring(L"до\0после", 8)); }, "до"},
      {"an unpaired surrogate", [] { placeWide(L"broken \xD83D text"); }, std::nullopt},
      {"a picture only", placePicture, std::nullopt},
      {"an empty clipboard", [] { ASSERT_TRUE(place({})); }, std::nullopt},
  };
  const auto clipboard = makeClipboard();
  for (const Case& c : cases) {
    c.put();
    EXPECT_EQ(clipboard->readText(), c.read) << c.what;
  }
}

TEST(WindowsClipboard, AClipboardHeldOpenElsewhereIsBusyForWritingAndHasNothingToRead) {
  const auto clipboard = makeClipboard();
  ASSERT_EQ(clipboard->writeText("before"), std::nullopt);
  {
    ClipboardHolder holder;
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(clipboard->writeText("during"),
              "The native clipboard is not accessible due to being held by another party.");
    EXPECT_EQ(clipboard->readText(), std::nullopt);
  }
  EXPECT_EQ(clipboard->readText(), "before") << "the failed write left the clipboard alone";
  EXPECT_EQ(clipboard->writeText("after"), std::nullopt);
  EXPECT_EQ(foreignRead(), L"after");
}

TEST(WindowsClipboard, ABriefHoldElsewhereIsWaitedOut) {
  const auto clipboard = makeClipboard();
  ClipboardHolder holder;
  ASSERT_TRUE(holder.held());
  // Let go a moment after the writer's first attempt, well inside the 25 ms its retries span. Spinning
  // rather than sleeping: a sleep here can oversleep by more than that.
  std::atomic<bool> writing{false};
  std::thread release([&] {
    while (!writing) std::this_thread::yield();
    const auto at = std::chrono::steady_clock::now() + 3ms;
    while (std::chrono::steady_clock::now() < at) std::this_thread::yield();
    holder.letGo();
  });
  writing = true;
  const auto result = clipboard->writeText("after a wait");
  release.join();
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(foreignRead(), L"after a wait");
}

constexpr const wchar_t* kHistoryMarks[] = {
    L"ExcludeClipboardContentFromMonitorProcessing",
    L"CanIncludeInClipboardHistory",
    L"CanUploadToCloudClipboard",
};
constexpr TextOffer kHidden{.hideFromHistory = true};

TEST(WindowsClipboard, AHiddenTextCountsAsReadOnlyWhenAnotherProgramAsksForIt) {
  const std::string offered = "диктовка ✓";
  const std::wstring offeredWide = L"диктовка ✓";
  struct Case {
    const char* what;
    std::function<void(Clipboard&)> meanwhile;
    bool read;
  };
  const Case cases[] = {
      {"another program reads it", [&](Clipboard&) { EXPECT_EQ(foreignRead(), offeredWide); }, true},
      {"nobody asks", [](Clipboard&) {}, false},
      {"another program reads only the history marks",
       [](Clipboard&) {
         for (const wchar_t* mark : kHistoryMarks)
           EXPECT_TRUE(foreignBytes(RegisterClipboardFormatW(mark)).has_value());
       },
       false},
      {"another program replaces it before anyone reads it",
       [](Clipboard&) { ASSERT_NO_FATAL_FAILURE(placeWide(L"другое")); }, false},
      // Our own reads render the text, so a later read elsewhere can no longer be told apart.
      {"this process reads it", [&](Clipboard& c) { EXPECT_EQ(c.readText(), offered); }, false},
      {"this process saves it",
       [&](Clipboard& c) {
         const auto saved = c.snapshot(Selection::Clipboard, 1 << 20);
         ASSERT_TRUE(saved.has_value());
         EXPECT_EQ(saved->items.at(0).format, "#13");
         EXPECT_EQ(saved->items.at(0).data, unicodeTextBytes(offeredWide));
       },
       false},
  };
  for (const Case& c : cases) {
    const auto clipboard = makeClipboard();
    ASSERT_EQ(clipboard->offerText(offered, kHidden), std::nullopt) << c.what;
    c.meanwhile(*clipboard);
    EXPECT_EQ(clipboard->waitUntilRead(300ms), c.read) << c.what;
  }
}

TEST(WindowsClipboard, AWaitForTheHiddenTextEndsWhenAnotherProgramReadsIt) {
  const auto clipboard = makeClipboard();
  ASSERT_EQ(clipboard->offerText("вставь меня", kHidden), std::nullopt);
  std::optional<std::wstring> readElsewhere;
  std::thread reader([&] {
    std::this_thread::sleep_for(100ms);
    readElsewhere = foreignRead();
  });
  const bool read = clipboard->waitUntilRead(10s);
  reader.join();
  EXPECT_TRUE(read);
  EXPECT_EQ(readElsewhere, L"вставь меня");
}

TEST(WindowsClipboard, OnlyAHiddenTextCarriesTheHistoryMarks) {
  for (const bool hidden : {true, false}) {
    const auto clipboard = makeClipboard();
    ASSERT_EQ(clipboard->offerText("текст", {.hideFromHistory = hidden}), std::nullopt);
    for (const wchar_t* mark : kHistoryMarks) {
      const std::optional<std::string> value = foreignBytes(RegisterClipboardFormatW(mark));
      if (hidden)
        EXPECT_EQ(value, std::string(4, '\0')) << "a DWORD 0";
      else
        EXPECT_EQ(value, std::nullopt);
    }
    EXPECT_EQ(foreignRead(), L"текст") << hidden;
  }
}

TEST(WindowsClipboard, OfferedTextStaysWhenTheClipboardObjectGoes) {
  for (const bool hidden : {true, false}) {
    {
      const auto clipboard = makeClipboard();
      ASSERT_EQ(clipboard->offerText("остаётся", {.hideFromHistory = hidden}), std::nullopt);
    }
    EXPECT_EQ(foreignRead(), L"остаётся") << hidden;
  }
}

// An enhanced metafile with one rectangle, and its bits.
HENHMETAFILE rectangleMetafile() {
  HDC dc = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
  Rectangle(dc, 1, 2, 30, 40);
  return CloseEnhMetaFile(dc);
}
std::string metafileBits(HENHMETAFILE metafile) {
  std::string bits(GetEnhMetaFileBits(metafile, 0, nullptr), '\0');
  GetEnhMetaFileBits(metafile, static_cast<UINT>(bits.size()), reinterpret_cast<BYTE*>(bits.data()));
  return bits;
}

TEST(WindowsClipboard, ASnapshotKeepsEachFormatOnceAndRestoreOffersThemAllAgain) {
  const UINT html = RegisterClipboardFormatW(L"HTML Format");
  const UINT binary = RegisterClipboardFormatW(L"Vocadra Test Binary");
  const std::vector<PlacedFormat> placed = {
      {CF_UNICODETEXT, unicodeTextBytes(L"жирный текст")},
      {html, "Version:0.9\r\n<b>жирный</b> текст"},
      {CF_DIB, onePixelPicture()},
      {binary, std::string("\0\x01\xFF\0 bytes\0", 11)},
  };
  // A metafile beside them: a GDI handle, not global memory.
  HENHMETAFILE metafile = rectangleMetafile();
  const std::string bits = metafileBits(metafile);
  ASSERT_TRUE(place(placed, [&] { return SetClipboardData(CF_ENHMETAFILE, metafile) != nullptr; }));
  const std::vector<UINT> listed = foreignFormats();
  for (UINT derived : {CF_TEXT, CF_OEMTEXT, CF_LOCALE, CF_BITMAP, CF_DIBV5, CF_METAFILEPICT})
    EXPECT_NE(std::find(listed.begin(), listed.end(), derived), listed.end())
        << "the system lists " << derived;

  const auto clipboard = makeClipboard();
  const std::optional<ClipboardSnapshot> saved = clipboard->snapshot(Selection::Clipboard, 32u << 20);
  ASSERT_TRUE(saved.has_value());
  EXPECT_FALSE(saved->textOnly);
  std::vector<std::string> names;
  for (const ClipboardItem& item : saved->items) names.push_back(item.format);
  // Placed ones in their order, then what the system made that cannot be made again from them: the
  // text's locale and the picture with an alpha channel. The converted texts, the bitmap and the old-style
  // metafile are left out.
  EXPECT_EQ(names, (std::vector<std::string>{"#13", "HTML Format", "#8", "Vocadra Test Binary", "#14", "#16",
                                             "#17"}));

  ASSERT_EQ(clipboard->writeText("на время"), std::nullopt);
  ASSERT_EQ(clipboard->restore(Selection::Clipboard, *saved), std::nullopt);
  for (const PlacedFormat& f : placed) EXPECT_EQ(foreignBytes(f.id), f.bytes) << "format " << f.id;
  ASSERT_TRUE(openClipboardPatiently());
  auto* back = static_cast<HENHMETAFILE>(GetClipboardData(CF_ENHMETAFILE));
  EXPECT_EQ(back ? metafileBits(back) : "", bits);
  EXPECT_NE(GetClipboardData(CF_BITMAP), nullptr) << "the system makes the bitmap again";
  CloseClipboard();
  EXPECT_EQ(clipboard->readText(), "жирный текст");
}

TEST(WindowsClipboard, AboveTheCapOnlyTheTextIsKept) {
  const std::string large(64 << 10, '\x5A');
  ASSERT_TRUE(place({{CF_DIB, onePixelPicture()},
                     {RegisterClipboardFormatW(L"Vocadra Test Binary"), large},
                     {CF_UNICODETEXT, unicodeTextBytes(L"только текст")}}));
  const auto clipboard = makeClipboard();
  const std::optional<ClipboardSnapshot> saved = clipboard->snapshot(Selection::Clipboard, 16 << 10);
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(saved->textOnly);
  EXPECT_GT(saved->fullSize, large.size() + onePixelPicture().size());
  ASSERT_EQ(saved->items.size(), 1u);
  EXPECT_EQ(saved->items[0].format, "#13");
  EXPECT_EQ(saved->items[0].data, unicodeTextBytes(L"только текст"));

  ASSERT_TRUE(place({{CF_DIB, onePixelPicture(0x00000000)}}));
  ASSERT_EQ(clipboard->restore(Selection::Clipboard, *saved), std::nullopt);
  EXPECT_EQ(clipboard->readText(), "только текст");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
}

TEST(WindowsClipboard, AnEmptyClipboardHasNoSnapshotAndAnEmptySnapshotEmptiesIt) {
  const auto clipboard = makeClipboard();
  ASSERT_TRUE(place({}));
  EXPECT_EQ(clipboard->snapshot(Selection::Clipboard, 1 << 20), std::nullopt);
  ASSERT_EQ(clipboard->writeText("что-то"), std::nullopt);
  EXPECT_EQ(clipboard->restore(Selection::Clipboard, {}), std::nullopt);
  EXPECT_EQ(foreignFormats(), std::vector<UINT>{});
}

TEST(WindowsClipboard, AnItemThatCannotBePutBackIsReportedAndTheOthersStillAre) {
  const auto clipboard = makeClipboard();
  ClipboardSnapshot snapshot;
  snapshot.items = {{"#0", "x"}, {"#13", unicodeTextBytes(L"уцелел")}};
  const std::optional<std::string> error = clipboard->restore(Selection::Clipboard, snapshot);
  EXPECT_EQ(error, "Could not put back the clipboard format #0: not a clipboard format");
  EXPECT_EQ(clipboard->readText(), "уцелел");
}

TEST(WindowsClipboard, ThereIsNoPrimarySelectionToSaveOrRestore) {
  const auto clipboard = makeClipboard();
  ASSERT_EQ(clipboard->offerText("только буфер", {.alsoPrimary = true}), std::nullopt);
  EXPECT_EQ(clipboard->snapshot(Selection::Primary, 1 << 20), std::nullopt);
  EXPECT_EQ(clipboard->restore(Selection::Primary, {}), std::nullopt);
  EXPECT_EQ(clipboard->readText(), "только буфер") << "the clipboard is left alone";
}

}  // namespace
}  // namespace vocadra::platform
