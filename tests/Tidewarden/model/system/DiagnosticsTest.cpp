// The diagnostics export through the model: what the report in Downloads says, and no file when
// it cannot be written.

#include <fstream>

#include "Tidewarden/model/AppModelFixture.hpp"

namespace tw::model {
namespace {

namespace fs = std::filesystem;

class DiagnosticsTest : public AppModelTest {};

TEST_F(DiagnosticsTest, TheDiagnosticsReportLandsInDownloads) {
    helper->status = HelperStatus::running("1.0");
    makeAndStart();
    auto file = model->diagnostics().exportDiagnostics();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->parent_path(), dir.path() / "Downloads");
    std::ifstream in(*file);
    auto report = nlohmann::json::parse(in);
    EXPECT_EQ(report["app"], "2.0");
    EXPECT_EQ(report["model"], "Mac15,9");
    EXPECT_EQ(report["backend"], "modern");
    EXPECT_EQ(report["helper"], HelperStatus::running("1.0").text());
    EXPECT_TRUE(report.contains("snapshot"));
    EXPECT_TRUE(report.contains("recentHistory"));
    EXPECT_EQ(report["smcKeys"]["ACLC"], "00");
    EXPECT_EQ(report["smcKeys"]["BCLM"], "absent");
    EXPECT_EQ(smcOpens, 2);  // the model's connection and a fresh one for the report
}

TEST_F(DiagnosticsTest, AReportThatCannotBeWrittenGivesNoFile) {
    make();
    // "Downloads" is a file, so no report can go into it.
    std::ofstream(dir.path() / "Downloads") << "not a folder";
    EXPECT_EQ(model->diagnostics().exportDiagnostics(), std::nullopt);

    auto deps = dependencies();
    deps.downloadsFolder = []() -> fs::path { throw Error("No Downloads folder is configured."); };
    model = std::make_unique<AppModel>(std::move(deps));
    EXPECT_EQ(model->diagnostics().exportDiagnostics(), std::nullopt);
}

}  // namespace
}  // namespace tw::model
