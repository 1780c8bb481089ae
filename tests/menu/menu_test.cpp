// The folder menu, run for real on the host: what it draws, which folders it renames, in which
// order it calls the system, and how it chooses among buttons held together.
#include "tests/menu/menu_harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace menu_test {
namespace {

// START's bit. Combined with any buttons outside the table, it ends the application.
constexpr std::uint32_t start = 0x0008;
// Microseconds for sceKernelDelayThread; every wait in the menu is one second.
constexpr std::int64_t one_second = 1000000;

struct FolderRow {
    std::uint32_t mask;
    const char *button;
    const char *message;
    const char *source;
    const char *target;
};

// The action table in its priority order.
const FolderRow folder_rows[] = {
    {0x4000, "cross", "Ocultando Carpeta Photo", "ms0:/PSP/PHOTO", "ms0:/PSP/Secreto"},
    {0x2000, "circle", "Mostrando Carpeta... Espere...", "ms0:/PSP/SECRETO", "ms0:/PSP/PHOTO"},
    {0x8000, "square", "Ocultando Carpeta ISO", "ms0:/ISO", "ms0:/Carpeta Oculta"},
    {0x1000, "triangle", "Mostrando Carpeta ISO", "ms0:/Carpeta Oculta", "ms0:/ISO"},
    {0x0100, "left_trigger", "Ocultando Carpeta Music", "ms0:/MUSIC", "ms0:/DATOS OCULTOS"},
    {0x0200, "right_trigger", "Mostrando Carpeta Music", "ms0:/DATOS OCULTOS", "ms0:/MUSIC"},
    {0x0020, "pad_right", "Ocultando carpeta Game150", "ms0:/PSP/GAME150",
     "ms0:/PSP/Hombrew Oculto"},
    {0x0080, "pad_left", "Mostrando carpeta Game150", "ms0:/PSP/Hombrew Oculto",
     "ms0:/PSP/GAME150"},
    {0x0010, "pad_up", "Ocultando carpeta Video", "ms0:/VIDEO", "ms0:/VD"},
    {0x0040, "pad_down", "Mostrando carpeta Video", "ms0:/VD", "ms0:/VIDEO"},
};

// Instances and failures are named after the row's button.
void PrintTo(const FolderRow &row, std::ostream *out) {
    *out << row.button;
}

struct PlacedText {
    int row;
    int column;
    const char *text;
};

// Everything on the finished menu screen; every other cell is blank.
const PlacedText menu_screen[] = {
    {0, 26, "###################"},
    {1, 26, "Zelvorandikast v1.0"},
    {2, 26, "###################"},
    {6, 1, "Pulse X para Ocultar la Carpeta PHOTO"},
    {8, 1, "Pulse O para Mostrar la Carpeta PHOTO"},
    {10, 1, "Pulse [] para ocultar la Carpeta ISO"},
    {12, 1, "Pulse Triangulo para mostrar la carpeta ISO"},
    {14, 1, "Pulse gatillo l para Ocultar la Carpeta MUSIC"},
    {16, 1, "Pulse gatillo R para Mostrar la Carpeta MUSIC"},
    {18, 1, "Pulse Pad digital -> para Ocultar la Carpeta Game150"},
    {20, 1, "Pulse Pad digital <- para Mostrar la Carpeta Game150"},
    {22, 1, "Pulse Pad digital arriba para ocultar la carpeta Video"},
    {24, 1, "Pulse Pad digital abajo para Mostrar la carpeta video"},
    {26, 1, "Pulse START para Salir de la aplicacion"},
    {33, 47, "By Quorvendelastrink"},
};

// A blank grid with each placed text pasted over its row from its column, such as the title on row
// 1 from column 26.
std::vector<std::string> expected_menu_rows() {
    std::vector<std::string> rows(grid_rows, blank_row());
    for (const PlacedText &placed : menu_screen)
        rows[static_cast<std::size_t>(placed.row)].replace(
            static_cast<std::size_t>(placed.column), std::string(placed.text).size(), placed.text);
    return rows;
}

// The message alone at the top-left of an otherwise blank screen, which is what the menu shows
// while it acts or leaves.
std::vector<std::string> message_rows(const std::string &message) {
    std::vector<std::string> rows(grid_rows, blank_row());
    rows[0].replace(0, message.size(), message);
    return rows;
}

// The calls of one redraw of the menu: the sampling set-up.
const std::vector<std::string> redraw = {"sceCtrlSetSamplingCycle", "sceCtrlSetSamplingMode"};
// main's discarded read and the console's initialisation.
const std::vector<std::string> start_up = {"sceCtrlReadBufferPositive", "sceDisplaySetMode",
                                           "sceDisplaySetFrameBuf"};

// Joins the call-name fragments in order, so a whole expected run reads as a list of phases.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const std::vector<std::string> read = {"sceCtrlReadBufferPositive"};
// A folder action: the rename, then its one-second wait.
const std::vector<std::string> action = {"sceIoRename", "sceKernelDelayThread"};
// Leaving: the one-second wait, then the exit.
const std::vector<std::string> farewell = {"sceKernelDelayThread", "sceKernelExitGame"};

TEST(MenuScreen, FillsTheGridAsLaidOutAndLeavesTheCursorAfterTheCredit) {
    const MenuRun run = run_main({0, start});
    const std::vector<Call> reads = calls_named(run, "sceCtrlReadBufferPositive");
    ASSERT_EQ(reads.size(), 2u);
    // The second read happens after the menu is fully drawn and before its START sample is acted
    // on, so its snapshot is the finished menu.
    const Screen &shown = reads[1].screen;
    const std::vector<std::string> expected = expected_menu_rows();
    for (int row = 0; row < grid_rows; ++row)
        EXPECT_EQ(shown.rows[static_cast<std::size_t>(row)],
                  expected[static_cast<std::size_t>(row)])
            << "row " << row;
    // The credit starts at column 47 and is 20 characters long, so the cursor ends at 47 + 20 = 67
    // on row 33.
    EXPECT_EQ(shown.cursor_x, 67);
    EXPECT_EQ(shown.cursor_y, 33);
}

TEST(MenuStart, ReadsOneSampleThenInitialisesTheConsoleThenDrawsTheMenu) {
    const MenuRun run = run_main({0, start});
    EXPECT_EQ(call_names(run), concat({start_up, redraw, read, farewell}));
    // main's read, the first call, asks for one sample before the console exists.
    EXPECT_EQ(run.calls.front().numbers, (std::vector<std::int64_t>{1}));
    const std::vector<Call> modes = calls_named(run, "sceDisplaySetFrameBuf");
    ASSERT_EQ(modes.size(), 1u);
    // The console shows at 0x44000000 with a stride of 512 pixels; the other two numbers are the
    // pixel format and sync values it passes.
    EXPECT_EQ(modes[0].numbers, (std::vector<std::int64_t>{0x44000000, 512, 3, 1}));
}

TEST(MenuStart, DiscardsTheFirstSampleWhateverItHolds) {
    // START in main's own sample must not end the application; cross in it must not act.
    for (const std::uint32_t first : {start, std::uint32_t{0x4000}}) {
        // The first sample is dropped, the square sample then renames ms0:/ISO once, and START
        // ends the run.
        const MenuRun run = run_main({first, 0x8000, start});
        const std::vector<Call> renames = calls_named(run, "sceIoRename");
        ASSERT_EQ(renames.size(), 1u) << "first sample " << first;
        EXPECT_EQ(renames[0].texts[0], "ms0:/ISO");
        EXPECT_TRUE(run.exited);
    }
}

TEST(MenuExit, StartShowsTheFarewellAloneForOneSecondThenLeaves) {
    const MenuRun run = run_main({0, start});
    ASSERT_TRUE(run.exited);
    const std::vector<Call> delays = calls_named(run, "sceKernelDelayThread");
    ASSERT_EQ(delays.size(), 1u);
    EXPECT_EQ(delays[0].numbers, (std::vector<std::int64_t>{one_second}));
    // The farewell replaces the menu entirely and stays up through the exit call.
    EXPECT_EQ(delays[0].screen.rows, message_rows("Saliendo... Espere..."));
    EXPECT_EQ(calls_named(run, "sceKernelExitGame")[0].screen.rows,
              message_rows("Saliendo... Espere..."));
    // START alone touches no folder.
    EXPECT_TRUE(calls_named(run, "sceIoRename").empty());
}

TEST(MenuExit, StartWithOnlyUnlistedButtonsLeaves) {
    // None of these bits is in the table, so each must leave exactly as START alone does,
    // including bits above the lowest 16.
    for (const std::uint32_t others :
         {0x0001u, 0x0002u, 0x0004u, 0x0400u, 0x0800u, 0x10000u, 0xFFFF0000u, 0xFFFF0C07u}) {
        const MenuRun run = run_main({0, start | others});
        EXPECT_TRUE(run.exited) << std::hex << others;
        EXPECT_EQ(call_names(run), concat({start_up, redraw, read, farewell}))
            << std::hex << others;
    }
}

TEST(MenuPolling, UnlistedButtonsAloneLeadStraightToTheNextReadAndChangeNothing) {
    // After main's dropped sample, four samples with no table button each lead straight to another
    // read with no redraw; the final START exits.
    const MenuRun run = run_main({0, 0x0001, 0x0C06, 0xFFFF0000, 0, start});
    EXPECT_EQ(call_names(run), concat({start_up, redraw, read, read, read, read, read, farewell}));
    const std::vector<Call> reads = calls_named(run, "sceCtrlReadBufferPositive");
    // Skips main's read, taken before the console draws, and the last read; every read in between
    // must see the menu unchanged.
    for (std::size_t i = 1; i + 1 < reads.size(); ++i)
        EXPECT_EQ(reads[i].screen.rows, expected_menu_rows()) << "read " << i;
}

TEST(MenuPolling, EveryReadAsksForOneSample) {
    const MenuRun run = run_main({0, 0x4000, 0x0001, start});
    for (const Call &call : calls_named(run, "sceCtrlReadBufferPositive"))
        EXPECT_EQ(call.numbers, (std::vector<std::int64_t>{1}));
}

TEST(MenuPolling, SamplingIsSetToCycleZeroAndModeOneAtEveryRedraw) {
    // Three actions (cross, circle and pad_down) each redraw the menu, so sampling is set four
    // times.
    const MenuRun run = run_main({0, 0x4000, 0x2000, 0x0040, start});
    const std::vector<Call> cycles = calls_named(run, "sceCtrlSetSamplingCycle");
    const std::vector<Call> modes = calls_named(run, "sceCtrlSetSamplingMode");
    ASSERT_EQ(cycles.size(), 4u); // the first drawing and one after each of three actions
    ASSERT_EQ(modes.size(), 4u);
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        EXPECT_EQ(cycles[i].numbers, (std::vector<std::int64_t>{0}));
        EXPECT_EQ(modes[i].numbers, (std::vector<std::int64_t>{1}));
        // Set after the menu is drawn.
        EXPECT_EQ(cycles[i].screen.rows, expected_menu_rows());
    }
}

// Parameterised over folder_rows, so each test below runs once per table row.
class FolderAction : public ::testing::TestWithParam<FolderRow> {};

TEST_P(FolderAction, ShowsItsMessageAloneRenamesWaitsAndRedraws) {
    const FolderRow &row = GetParam();
    // A dropped sample, one action sample, then START.
    const MenuRun run = run_main({0, row.mask, start});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(call_names(run), concat({start_up, redraw, read, action, redraw, read, farewell}));

    const std::vector<Call> renames = calls_named(run, "sceIoRename");
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].texts, (std::vector<std::string>{row.source, row.target}));
    // The message is up before the rename is attempted, and stays for the whole wait.
    EXPECT_EQ(renames[0].screen.rows, message_rows(row.message));
    const Call wait = calls_named(run, "sceKernelDelayThread")[0];
    EXPECT_EQ(wait.numbers, (std::vector<std::int64_t>{one_second}));
    EXPECT_EQ(wait.screen.rows, message_rows(row.message));
    // The cursor rests right after the message, for example at 21 for Ocultando Carpeta ISO.
    EXPECT_EQ(wait.screen.cursor_x, static_cast<int>(std::string(row.message).size()));
    EXPECT_EQ(wait.screen.cursor_y, 0);

    // The third read comes after the redraw and must see the full menu again.
    EXPECT_EQ(calls_named(run, "sceCtrlReadBufferPositive")[2].screen.rows, expected_menu_rows());
}

TEST_P(FolderAction, WinsOverStartInTheSameSample) {
    const FolderRow &row = GetParam();
    // The table button and START arrive together: the action runs and the menu returns, and only
    // the next START leaves.
    const MenuRun run = run_main({0, row.mask | start, start});
    EXPECT_EQ(call_names(run), concat({start_up, redraw, read, action, redraw, read, farewell}));
    const std::vector<Call> renames = calls_named(run, "sceIoRename");
    ASSERT_EQ(renames.size(), 1u);
    EXPECT_EQ(renames[0].texts[0], row.source);
}

TEST_P(FolderAction, RepeatsAfterEachWaitWhileHeld) {
    const FolderRow &row = GetParam();
    // Held for three samples, the button acts three times, each followed by a redraw and the next
    // read; it acts on every sample it is held, not only when first pressed.
    const MenuRun run = run_main({0, row.mask, row.mask, row.mask, start});
    EXPECT_EQ(call_names(run), concat({start_up, redraw, read, action, redraw, read, action, redraw,
                                       read, action, redraw, read, farewell}));
    for (const Call &rename : calls_named(run, "sceIoRename")) {
        EXPECT_EQ(rename.texts, (std::vector<std::string>{row.source, row.target}));
        EXPECT_EQ(rename.screen.rows, message_rows(row.message));
    }
}

// Finds the index of a mask in folder_rows. It is only given masks taken from the table, so the
// search always stops.
std::size_t table_position(std::uint32_t mask) {
    std::size_t position = 0;
    while (folder_rows[position].mask != mask)
        ++position;
    return position;
}

TEST_P(FolderAction, WinsOverEveryLaterRowAndLosesToEveryEarlierOne) {
    const FolderRow &row = GetParam();
    for (const FolderRow &other : folder_rows) {
        // A row paired with itself is skipped; each of the nine others gets its own run.
        if (other.mask == row.mask)
            continue;
        const MenuRun run = run_main({0, row.mask | other.mask, start});
        const std::vector<Call> renames = calls_named(run, "sceIoRename");
        ASSERT_EQ(renames.size(), 1u) << row.button << " + " << other.button;
        // The row earlier in the table wins: square (position 2) with pad_up (position 8) renames
        // ms0:/ISO and shows square's message.
        const FolderRow &winner =
            table_position(row.mask) < table_position(other.mask) ? row : other;
        EXPECT_EQ(renames[0].texts[0], winner.source) << row.button << " + " << other.button;
        EXPECT_EQ(renames[0].screen.rows, message_rows(winner.message));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FolderAction, ::testing::ValuesIn(folder_rows),
                         [](const auto &info) { return std::string(info.param.button); });

TEST(FolderActionPriority, CrossAndCircleTogetherHideThePhotoFolder) {
    // Cross outranks circle, so the two samples with both buttons hide the folder twice; the
    // circle-only sample then shows it again.
    const MenuRun run = run_main({0, 0x4000 | 0x2000, 0x4000 | 0x2000, 0x2000, start});
    const std::vector<Call> renames = calls_named(run, "sceIoRename");
    ASSERT_EQ(renames.size(), 3u);
    EXPECT_EQ(renames[0].texts[1], "ms0:/PSP/Secreto");
    EXPECT_EQ(renames[1].texts[1], "ms0:/PSP/Secreto");
    EXPECT_EQ(renames[2].texts[1], "ms0:/PSP/PHOTO"); // circle alone at last
}

TEST(FolderActionPriority, AllElevenButtonsTogetherRunTheFirstRowOnly) {
    // START plus all ten table buttons, eleven in all.
    std::uint32_t all = start;
    for (const FolderRow &row : folder_rows)
        all |= row.mask;
    const MenuRun run = run_main({0, all, start});
    const std::vector<Call> renames = calls_named(run, "sceIoRename");
    ASSERT_EQ(renames.size(), 1u);
    // Only the first row acts; the menu then redraws, and the next sample's START ends the run.
    EXPECT_EQ(renames[0].texts, (std::vector<std::string>{"ms0:/PSP/PHOTO", "ms0:/PSP/Secreto"}));
}

} // namespace
} // namespace menu_test
