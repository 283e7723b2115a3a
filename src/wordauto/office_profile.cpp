#include "wordauto/office_profile.h"

#include "common/folder_helpers.h"
#include "common/output_file.h"
#include "common/paths.h"
#include "wordauto/office_install.h"

#include <fstream>
#include <sstream>

namespace quorvex {
namespace {

// "7.4" from the installation's own registry, so that a new profile can be told it has seen
// this version already and the start-up self-tests are skipped.
std::string InstalledMajorMinorVersion()
{
    std::ifstream registry(office_install::kMainRegistry);
    std::stringstream content;
    content << registry.rdbuf();
    const std::string text = content.str();
    const std::string key = "<prop oor:name=\"ooSetupVersion\">";
    const auto at = text.find(key);
    if (at == std::string::npos)
        return {};
    const auto open = text.find("<value>", at);
    const auto close = text.find("</value>", open);
    if (open == std::string::npos || close == std::string::npos || close - open > 32)
        return {};
    return text.substr(open + 7, close - open - 7);
}

// The installation's build id ("40(Build:2)"), as its version file states it.
std::string InstalledBuildId()
{
    std::ifstream versionrc(office_install::kVersionRc);
    for (std::string line; std::getline(versionrc, line);) {
        if (line.rfind("buildid=", 0) == 0 && line.size() < 100)
            return line.substr(8);
    }
    return {};
}

} // namespace

void SeedProfile(const std::string& profile)
{
    const std::string user = profile + "user/";
    CDirectoryManager().CreateFolderPath(user);
    // A profile whose extension folder names another build (or none) makes the office set its
    // extensions up and then end asking to be started again: a second start for every new
    // profile. Named with this build, the first start is the only one.
    if (const std::string buildId = InstalledBuildId();
        !buildId.empty() && !PathExists(user + "extensions/buildid")) {
        CDirectoryManager().CreateFolderPath(user + "extensions/");
        WriteWholeFile(user + "extensions/buildid", buildId);
    }
    const std::string modifications = user + "registrymodifications.xcu";
    if (PathExists(modifications))
        return;
    std::string items;
    if (const std::string version = InstalledMajorMinorVersion(); !version.empty())
        items += "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
                 "oor:op=\"fuse\"><value>"
            + version + "</value></prop></item>\n";
    items += "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"FirstRun\" "
             "oor:op=\"fuse\"><value>false</value></prop></item>\n";
    items += "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop "
             "oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value></prop></item>\n";
    // A document must not make the office fetch anything: linked pictures and objects stay
    // unloaded (the load's own setting does not cover linked pictures), links are never
    // updated, and no lock file is written beside any file the office opens.
    items += "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\"><prop "
             "oor:name=\"BlockUntrustedRefererLinks\" oor:op=\"fuse\"><value>true</value></prop></item>\n";
    items += "<item oor:path=\"/org.openoffice.Office.Writer/Content/Update\"><prop oor:name=\"Link\" "
             "oor:op=\"fuse\"><value>2</value></prop></item>\n";
    items += "<item oor:path=\"/org.openoffice.Office.Common/Misc\"><prop oor:name=\"UseLocking\" "
             "oor:op=\"fuse\"><value>false</value></prop></item>\n";
    WriteWholeFile(modifications,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<oor:items "
        "xmlns:oor=\"http://openoffice.org/2001/registry\" "
        "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
            + items + "</oor:items>\n");
}

} // namespace quorvex
