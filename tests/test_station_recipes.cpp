// Recipes of the station: [recipe.NAME] tables checked at `check` time with FILE:LINE:COL
// messages, a recipe applied to real emulated controllers while one of them is unplugged (the
// others done, the answer naming the one that failed, the current recipe and the channels
// changed since), and recipes saved through the API into the recipes file, which survives a
// restart and is kept aside, never overwritten, when it cannot be used.

#include "support/StationTestKit.h"

#include "station/CStationRecipeStore.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <future>
#include <unistd.h>

namespace {

using stationtest::Answer;
using stationtest::EmulatedController;
using stationtest::InProcessStation;
using stationtest::json;
using stationtest::Request;
using stationtest::WaitFor;

const std::string kControllers = "[[controller]]\n"
                                 "name = \"ring\"\n"
                                 "model = \"LFusion_PD\"\n"
                                 "port = 3\n"
                                 "channels = [\"left\", \"right\", \"top\", \"back\"]\n"
                                 "\n"
                                 "[[controller]]\n"
                                 "name = \"wide\"\n"
                                 "model = \"PlusTek_STB64C\"\n"
                                 "port = 4\n"
                                 "\n"
                                 "[recipe.x]\n"; // line 12; the cases' text starts at line 13

// Every mistake in a recipe is found at `check` time, at its line and column, with the reason
// the command layer gives for a level the model does not take.
TEST(StationRecipeConfig, MistakesAreReportedAtTheirLineAndColumn) {
    const struct {
        std::string text;
        std::string error; // "LINE:COL: message" (a prefix of the message)
    } cases[] = {
        {"ghost.0 = { level = 1 }\n", "13:1: recipe 'x' names controller 'ghost', which is not "
                                      "configured; controllers: ring, wide"},
        {"ring.lefty = { level = 1 }\n",
         "13:6: controller 'ring' has no channel 'lefty'; channels 0-3 or left, right, top, back"},
        {"ring.4 = { level = 1 }\n", "13:6: controller 'ring' has no channel '4'"},
        {"ring.left = { level = 256 }\n", "13:13: level 256 is outside LFusion_PD's range 0-255"},
        {"ring.left = { level = 2.5 }\n", "13:13: LFusion_PD takes whole levels, not 2.5"},
        {"ring.left = { lvl = 1 }\n", "13:15: unknown key 'lvl' in a recipe's channel"},
        {"ring.left = { on = \"yes\" }\n", "13:20: 'on' must be true or false"},
        {"ring.left = {}\n", "13:13: channel 0 wants a level, on, or both"},
        {"ring.left = { level = 1 }\nring.0 = { level = 2 }\n",
         "14:6: channel 0 of 'ring' is given twice in recipe 'x' (first at line 13)"},
        {"wide.0 = { level = 5 }\nwide.1 = { level = 7000 }\n",
         "PlusTek_STB64C keeps one level for all its channels; 'wide' is given 5 on channel 0 "
         "and 7000 on channel 1"},
        {"ring = 5\n", "13:8: in recipe 'x', 'ring' wants its channels"},
        {"[recipe.\"bad name\"]\nring.0 = { level = 1 }\n", "13:9: recipe name 'bad name' must"},
        {"", "12:1: recipe 'x' sets nothing"},
    };
    lcstation::StationConfig config;
    std::vector<lcstation::ConfigError> errors;
    for (const auto& c : cases) {
        EXPECT_FALSE(lcstation::CStationConfig::Parse(kControllers + c.text, config, errors))
            << c.text;
        const std::string text = lcstation::CStationConfig::Format("f", errors);
        EXPECT_NE(text.find(c.error), std::string::npos) << c.text << "\n" << text;
    }
    // A sound recipe: channels by name or number, in channel order, one value where shared.
    ASSERT_TRUE(lcstation::CStationConfig::Parse(
        kControllers + "ring.back = { level = 7 }\nring.0 = { level = 200, on = true }\n"
                       "wide.0 = { level = 9000, on = false }\nwide.5 = { level = 9000 }\n",
        config, errors))
        << lcstation::CStationConfig::Format("f", errors);
    ASSERT_EQ(config.recipes.size(), 1u);
    const lcstation::Recipe& recipe = config.recipes[0];
    EXPECT_TRUE(recipe.configured);
    EXPECT_EQ(lcstation::CStationRecipeStore::PartsJson(recipe.controllers),
              json::parse(R"({"ring": {"0": {"level": 200, "on": true}, "3": {"level": 7}},
                              "wide": {"0": {"level": 9000, "on": false}, "5": {"level": 9000}}})"));
}

// A station of three controllers (two serial, one on TCP) with a configured recipe.
class StationRecipes : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/lc-recipes-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_dir = folder;
        std::string error;
        for (auto* c : {&m_ring, &m_bar, &m_mv})
            ASSERT_TRUE(c->Plug(error)) << error;
    }
    void TearDown() override {
        m_station.reset();
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string RecipesPath() const { return m_dir + "/state.recipes.json"; }
    // (Re)starts the station on the same files.
    void Start() {
        m_station.reset();
        m_station = std::make_unique<InProcessStation>();
        const std::string controllers =
            "[[controller]]\nname = \"ring\"\nmodel = \"LFusion_PD\"\n" + m_ring.Where() +
            "channels = [\"left\", \"right\", \"top\", \"back\"]\n"
            "[[controller]]\nname = \"bar\"\nmodel = \"ALT_8RSDF\"\n" +
            m_bar.Where() + "[[controller]]\nname = \"mv\"\nmodel = \"MVSol_TCP\"\n" +
            m_mv.Where() +
            "[recipe.bright]\nring.left = { level = 200, on = true }\nring.back = { level = 5 }\n"
            "bar.3 = { level = 123, on = true }\nmv.0 = { level = 77 }\n";
        std::string error;
        ASSERT_TRUE(m_station->Start(controllers, error,
                                     "[station]\nlisten = \"127.0.0.1:0\"\nprobe_interval = 0\n"
                                     "state_file = \"" +
                                         m_dir + "/state.json\"\n"))
            << error;
        for (const char* name : {"ring", "bar", "mv"})
            ASSERT_TRUE(WaitFor([&] { return m_station->Up(name); })) << m_station->LogText();
        m_client = std::make_unique<httplib::Client>("127.0.0.1", m_station->Port());
        m_client->set_read_timeout(30, 0);
    }
    Answer Call(const std::string& method, const std::string& path,
                const std::string& body = "{}") {
        if (method != "DELETE")
            return Request(*m_client, method, path, body);
        Answer a;
        if (httplib::Result r = m_client->Delete(path.c_str(), body, "application/json")) {
            a.status = r->status;
            a.body = json::parse(r->body, nullptr, false);
        }
        return a;
    }
    int FilesAside() const {
        int count = 0;
        if (DIR* dir = ::opendir(m_dir.c_str())) {
            while (dirent* entry = ::readdir(dir))
                count += std::string(entry->d_name).find(".bad-") != std::string::npos;
            ::closedir(dir);
        }
        return count;
    }

    std::string m_dir;
    EmulatedController m_ring{*CLightControlModels::Find("LFusion_PD")};
    EmulatedController m_bar{*CLightControlModels::Find("ALT_8RSDF")};
    EmulatedController m_mv{*CLightControlModels::Find("MVSol_TCP")};
    std::unique_ptr<InProcessStation> m_station;
    std::unique_ptr<httplib::Client> m_client;
};

// One controller unplugged: the others get their part, the answer names the one that failed,
// the current recipe shows which channels are not (or no longer) the recipe's; plugged in again,
// the same recipe is applied fully.
TEST_F(StationRecipes, AppliedWhileOneLinkIsDownTheOthersAreDone) {
    Start();
    m_bar.Unplug();
    ASSERT_TRUE(WaitFor([&] { return !m_station->Up("bar"); })) << m_station->LogText();
    Answer a = Call("POST", "/api/recipes/bright/apply");
    EXPECT_EQ(a.status, 502) << a.body.dump();
    EXPECT_EQ(a.body["fully_applied"], false);
    EXPECT_EQ(a.body["controllers"]["ring"]["result"], "done") << a.body.dump();
    EXPECT_EQ(a.body["controllers"]["mv"]["result"], "done") << a.body.dump();
    EXPECT_EQ(a.body["controllers"]["bar"]["result"], "link_down");
    EXPECT_EQ(a.body["controllers"]["bar"]["error"].get<std::string>().rfind("link down: ", 0), 0u);
    EXPECT_EQ(m_ring.Level(0), 200);
    EXPECT_TRUE(m_ring.Channel(0).on);
    EXPECT_EQ(m_ring.Level(3), 5);
    EXPECT_EQ(m_mv.Level(0), 77);
    json current = Call("GET", "/api/recipes").body["current"];
    EXPECT_EQ(current["name"], "bright");
    EXPECT_EQ(current["fully_applied"], false);
    EXPECT_EQ(current["changed"], json::parse(R"({"ring": [], "bar": [3], "mv": []})"));

    // A channel commanded since: changed, on the stream too.
    ASSERT_EQ(Call("POST", "/api/controllers/ring/channels/3", R"({"level": 9})").status, 200);
    current = Call("GET", "/api/recipes").body["current"];
    EXPECT_EQ(current["changed"]["ring"], json::array({3}));
    bool lost = false;
    bool published = false;
    for (const lcstation::StationEvent& e : m_station->Station().Events().WaitAfter(0, 0, lost))
        published = published || (e.type == "recipe" &&
                                  json::parse(e.json)["current"]["changed"]["ring"] == json({3}));
    EXPECT_TRUE(published);
    // A new subscriber of the stream learns the current recipe from its snapshot.
    std::string stream;
    m_client->Get("/api/events", [&](const char* data, size_t size) {
        stream.append(data, size);
        return stream.find("\n\n") == std::string::npos;
    });
    const size_t data = stream.find("data: ");
    ASSERT_NE(data, std::string::npos) << stream;
    const json snapshot = json::parse(stream.substr(data + 6, stream.find("\n\n") - data - 6));
    EXPECT_EQ(snapshot["recipe"]["name"], "bright") << stream;
    EXPECT_EQ(snapshot["recipe"]["changed"]["ring"], json::array({3}));

    std::string error;
    ASSERT_TRUE(m_bar.Plug(error)) << error;
    ASSERT_TRUE(WaitFor([&] { return m_station->Up("bar"); }, 20000)) << m_station->LogText();
    a = Call("POST", "/api/recipes/bright/apply");
    EXPECT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["fully_applied"], true);
    EXPECT_EQ(a.body["saved"], true);
    EXPECT_EQ(m_bar.Level(3), 123);
    EXPECT_EQ(m_ring.Level(3), 5);
    current = Call("GET", "/api/recipes").body["current"];
    EXPECT_EQ(current["changed"], json::parse(R"({"ring": [], "bar": [], "mv": []})"));
    EXPECT_EQ(Call("POST", "/api/recipes/none/apply").status, 404);

    // Every controller at once: with mv silent (its reply waited for, seconds), ring has its part
    // while the application still waits for mv.
    ASSERT_EQ(Call("PUT", "/api/recipes/dim",
                   R"({"controllers": {"mv": {"0": {"level": 30}}, "ring": {"0": {"level": 20}}}})")
                  .status,
              200);
    m_mv.Silence(true);
    std::future<Answer> pending =
        std::async(std::launch::async, [&] { return Call("POST", "/api/recipes/dim/apply"); });
    ASSERT_TRUE(WaitFor([&] { return m_ring.Level(0) == 20; }));
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "ring waited for mv";
    a = pending.get();
    EXPECT_EQ(a.body["controllers"]["ring"]["result"], "done") << a.body.dump();
    EXPECT_NE(a.body["controllers"]["mv"]["result"], "done") << a.body.dump();
    m_mv.Silence(false);
}

// Saved recipes: PUT, GET, DELETE, kept in the recipes file across restarts; configured ones
// read-only; a saved recipe that names a controller the station lacks is refused before
// anything is sent; a recipes file that cannot be used is kept aside.
TEST_F(StationRecipes, SavedRecipesRoundTripAndSurviveARestart) {
    {
        std::ofstream file(RecipesPath());
        file << R"({"version": 1, "recipes": {
                     "ghostly": {"controllers": {"ghost": {"0": {"level": 1}}}},
                     "broken": {"controllers": {"ring": {"0": {"level": "high"}}}}}})";
    }
    Start();
    EXPECT_EQ(FilesAside(), 1) << "a copy of the file with the dropped recipe";
    EXPECT_NE(m_station->LogText().find("recipe 'broken' is unusable"), std::string::npos)
        << m_station->LogText();
    const size_t sent = m_ring.BytesFromDriver();
    Answer a = Call("POST", "/api/recipes/ghostly/apply");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["error"],
              "recipe 'ghostly' names controller 'ghost', which this station lacks");
    EXPECT_EQ(m_ring.BytesFromDriver(), sent) << "nothing is sent for a refused recipe";

    a = Call("PUT", "/api/recipes/night", R"({"controllers": {"ring": {"left": {"level": 10,
                                               "on": true}}, "mv": {"2": {"level": 3}}}})");
    EXPECT_EQ(a.status, 200) << a.body.dump();
    for (const auto& bad : {R"({"controllers": {"ring": {"0": {"level": 300}}}})",
                            R"({"controllers": {"ring": {"nope": {"level": 3}}}})",
                            R"({"controllers": {"ring": {"0": {"level": 3}}}, "x": 1})", "[1"})
        EXPECT_EQ(Call("PUT", "/api/recipes/other", bad).status, 400) << bad;
    EXPECT_EQ(Call("PUT", "/api/recipes/bright", R"({"controllers": {}})").status, 409);
    EXPECT_EQ(Call("DELETE", "/api/recipes/bright").status, 409);
    EXPECT_EQ(Call("DELETE", "/api/recipes/other").status, 404);

    Start(); // a restart: the saved recipe is back from the file
    a = Call("GET", "/api/recipes/night");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body["source"], "saved");
    EXPECT_EQ(
        a.body["controllers"],
        json::parse(R"({"ring": {"0": {"level": 10, "on": true}}, "mv": {"2": {"level": 3}}})"));
    std::vector<std::string> names;
    const json list = Call("GET", "/api/recipes").body["recipes"];
    for (const json& r : list)
        names.push_back(r["name"].get<std::string>() + ":" + r["source"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"bright:config", "ghostly:saved", "night:saved"}));
    EXPECT_EQ(Call("POST", "/api/recipes/night/apply").status, 200);
    EXPECT_EQ(m_mv.Level(2), 3);
    EXPECT_EQ(Call("DELETE", "/api/recipes/night").status, 200);

    Start();
    EXPECT_EQ(Call("GET", "/api/recipes/night").status, 404);
    EXPECT_EQ(Call("GET", "/api/recipes/ghostly").status, 200);

    // No recipes file at all: kept aside under a new name, the station starts without saved ones.
    m_station.reset();
    {
        std::ofstream file(RecipesPath());
        file << "not a recipes file";
    }
    Start();
    EXPECT_EQ(FilesAside(), 2);
    EXPECT_EQ(Call("GET", "/api/recipes").body["recipes"].size(), 1u);
}

} // namespace
