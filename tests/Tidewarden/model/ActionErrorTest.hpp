#pragma once

// A table of refused or failed model actions, each with the sentence it leaves in `actionError`:
// the case type and the fixture that runs one case, shared by the tables of every feature.

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "Tidewarden/model/AppModelFixture.hpp"

namespace tw::model {

class ActionErrorTest;

// One refused or failed action and the sentence it leaves; none when it leaves no error.
struct ActionErrorCase {
    std::string name;
    std::function<void(ActionErrorTest&)> arrange;
    std::function<void(ActionErrorTest&)> act;
    std::optional<std::string> error;
    friend void PrintTo(const ActionErrorCase& c, std::ostream* out) { *out << c.name; }
};

class ActionErrorTest : public AppModelTest, public ::testing::WithParamInterface<ActionErrorCase> {
  public:
    // Open the fixture's members to the case tables.
    using AppModelTest::assertions;
    using AppModelTest::helper;
    using AppModelTest::host;
    using AppModelTest::makeBundle;
    using AppModelTest::model;
    using AppModelTest::reader;
    using AppModelTest::run;
    using AppModelTest::smcKeys;
    using AppModelTest::tickWith;
    using AppModelTest::trash;

  protected:
    // Arranges the case, starts the model, acts, and checks the sentence left.
    void expectItsSentence() {
        const ActionErrorCase& c = GetParam();
        if (c.arrange) c.arrange(*this);
        makeAndStart();
        c.act(*this);
        pump();
        EXPECT_EQ(model->actionError.get(), c.error);
    }
};

}  // namespace tw::model
