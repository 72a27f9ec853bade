// Reading a test's fixture files from the folder its CMake target names in BSWAP_TEST_DATA_DIR.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

// The whole file; a test failure naming the path when it cannot be read.
inline std::string read_test_data(const std::string& name) {
    const std::string path = std::string(BSWAP_TEST_DATA_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// objdump's listing of throughput/predict/testdata/mca_fixtures.S, whose comments say how it was
// made: read once per test program.
inline const std::string& objdump_fixture_listing() {
    static const std::string text = read_test_data("mca_objdump_fixtures.txt");
    return text;
}
