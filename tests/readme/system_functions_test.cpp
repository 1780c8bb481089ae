// docs/system-functions.md against the service table: one row per function the handheld provides,
// with its library and NID, and no row for one it does not, so that the page cannot drift.
#include "handheld/services/service_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

const std::filesystem::path kPage =
    std::filesystem::path(ZELVO_SOURCE_DIR) / "docs/system-functions.md";

using Row = std::tuple<std::string, std::string, std::uint32_t>; // library, function, NID

// A cell's text: what lies between its backticks, or the cell as it stands.
std::string cell_text(std::string cell) {
    while (!cell.empty() && cell.front() == ' ')
        cell.erase(cell.begin());
    while (!cell.empty() && cell.back() == ' ')
        cell.pop_back();
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`')
        return cell.substr(1, cell.size() - 2);
    return cell;
}

// The table's rows: the lines under its heading "| library | function | NID | ...".
std::vector<Row> documented_rows() {
    std::ifstream in(kPage);
    std::vector<Row> rows;
    bool in_table = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("| library | function | NID |")) {
            in_table = true;
            continue;
        }
        if (!in_table || line.starts_with("|---"))
            continue;
        if (!line.starts_with("|"))
            break;
        std::vector<std::string> cells;
        for (std::size_t at = 1, bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
            cells.push_back(cell_text(line.substr(at, bar - at)));
        EXPECT_EQ(cells.size(), 4u) << line;
        EXPECT_FALSE(cells.size() < 4 || cells[3].empty()) << "no word of what it does: " << line;
        if (cells.size() >= 3)
            rows.emplace_back(cells[0], cells[1],
                              static_cast<std::uint32_t>(std::stoul(cells[2], nullptr, 16)));
    }
    return rows;
}

TEST(SystemFunctionsPage, HasARowForEachFunctionTheHandheldProvidesAndNoOther) {
    const std::vector<Row> rows = documented_rows();
    ASSERT_FALSE(rows.empty()) << "no table in " << kPage;
    const std::set<Row> documented(rows.begin(), rows.end());
    EXPECT_EQ(documented.size(), rows.size()) << "a row twice";
    std::set<Row> provided;
    for (const zelvo::ServiceEntry &e : zelvo::service_table())
        provided.emplace(std::string(e.library), std::string(e.function), e.nid);
    for (const Row &row : provided)
        EXPECT_TRUE(documented.contains(row))
            << "no row for " << std::get<0>(row) << " " << std::get<1>(row);
    for (const Row &row : documented)
        EXPECT_TRUE(provided.contains(row))
            << "a row for " << std::get<0>(row) << " " << std::get<1>(row)
            << ", which the handheld does not provide under that library and NID";
    // The page says how many there are.
    std::ifstream in(kPage);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("provides the " + std::to_string(provided.size()) + " functions"),
              std::string::npos);
}

} // namespace
