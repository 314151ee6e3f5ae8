// Maps drives C: and D: to fresh temporary folders for one test, with a
// current directory per drive.
#pragma once

#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tamble_test {

class drives_fixture : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Host path of a program path on drive C: or D: ("C", "FILES/A.BBS").
    std::string host(char drive, const std::string& rel) const;
    // Sets the current drive and the current directory of each drive.
    void set_current(char drive, const std::string& c_dir, const std::string& d_dir = "");
    temp_dir tmp;
};

}  // namespace tamble_test
