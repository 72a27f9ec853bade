// Which rows the library's filter (--benchmark_filter) selects, found by a run of bodies that
// only note themselves, so that the suite can sample exactly those rows itself.
#pragma once

#include <string>
#include <vector>

#include "support/outcome.hpp"
#include "throughput/measure/plan.hpp"

struct Selection {
    std::vector<Row> rows;  // in the order given
    std::string listing;    // what --benchmark_list_tests prints
};

// A filter that matches nothing is a failure, with the library's reason when it gave one.
Outcome<Selection> select_rows(const std::vector<Row>& rows);
