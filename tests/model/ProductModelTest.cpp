#include "tests/common/TempFolder.h"
#include "updatemanager/src/model/EventSource.h"
#include "updatemanager/src/model/FileMd5.h"
#include "updatemanager/src/model/Installer.h"
#include "updatemanager/src/model/ParseVersion.h"
#include "updatemanager/src/model/ProductEvents.h"
#include "updatemanager/src/model/ProductInfo.h"
#include "updatemanager/src/model/ProductKey.h"
#include "updatemanager/src/model/ProductStatus.h"

#include <gtest/gtest.h>

#include <map>

using namespace Corvane::UpdateManager;

TEST(ProductStatusNames, EveryValueAndOutOfRange)
{
    const char* expected[] = {"unknown",
                              "up-to-date",
                              "update needed",
                              "waiting for other downloads",
                              "download in progress",
                              "download paused",
                              "download interrupted",
                              "download error",
                              "installer available",
                              "installer start",
                              "install in progress",
                              "install complete",
                              "install error",
                              "uninstaller start",
                              "uninstall in progress",
                              "uninstall complete",
                              "error"};
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(StatusName(static_cast<ProductStatus>(i)), expected[i]) << i;
    for (int i : {17, 18, 1000, 0x7fffffff, -1})
        EXPECT_EQ(StatusName(static_cast<ProductStatus>(i)), "<error state unknown>") << i;
    static_assert(sizeof(ProductStatus) == 4);
}

TEST(ProductKeys, OrderedByIdThenTypeBytewise)
{
    struct
    {
        ProductKey a;
        ProductKey b;
        bool less;
    } cases[] = {
        {{"ab", "zz"}, {"abc", "aa"}, true},   // a proper prefix sorts first, whatever the types
        {{"abc", "aa"}, {"ab", "zz"}, false},
        {{"x", "soft"}, {"x", "tool"}, true},  // same id: the type decides
        {{"x", "soft"}, {"x", "soft"}, false},
        {{"B", "soft"}, {"a", "soft"}, true},  // byte-wise: upper case first
        {{"\xff", ""}, {"a", ""}, false},      // bytes compare unsigned
        {{"", "z"}, {"a", ""}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.a < c.b, c.less) << c.a.id << "/" << c.a.type << " vs " << c.b.id << "/" << c.b.type;

    std::map<ProductKey, int> products;
    products[{"X", "soft"}] = 1;
    products[{"X", "hard"}] = 2;
    EXPECT_EQ(products.size(), 2u) << "same id, different types: different products";
}

namespace {
struct Recorder : IEventListener<ProductChangedEvent>
{
    std::vector<std::string>* order;
    std::string name;
    Recorder(std::vector<std::string>* o, std::string n) : order(o), name(std::move(n)) {}
    void OnEvent(const ProductChangedEvent& event) override { order->push_back(name + ":" + event.id + "/" + event.type); }
};
} // namespace

TEST(Events, ListenersAreCalledOncePerNotificationInAddressOrder)
{
    std::vector<std::string> order;
    Recorder listeners[3] = {{&order, "a"}, {&order, "b"}, {&order, "c"}};
    EventSource<ProductChangedEvent> source;
    source.AddListener(&listeners[2]);
    source.AddListener(&listeners[0]);
    source.AddListener(&listeners[0]);
    source.AddListener(&listeners[1]);
    source.AddListener(nullptr);
    source.Notify({"sku", "soft"});
    EXPECT_EQ(order, (std::vector<std::string>{"a:sku/soft", "b:sku/soft", "c:sku/soft"}));

    order.clear();
    source.RemoveListener(&listeners[1]);
    source.RemoveListener(&listeners[1]);
    source.Notify({"x", "y"});
    EXPECT_EQ(order, (std::vector<std::string>{"a:x/y", "c:x/y"}));
}

TEST(InstallerRecord, DefaultsAndCopies)
{
    Installer installer;
    EXPECT_EQ(installer.status.load(), ProductStatus::Error);
    EXPECT_DOUBLE_EQ(installer.installProgress.load(), -1.0);
    EXPECT_FALSE(installer.initialised);
    EXPECT_FALSE(installer.silent);
    EXPECT_EQ(installer.presentBytes, 0);

    installer.status = ProductStatus::InstallInProgress;
    installer.installProgress = 0.5;
    installer.components.push_back({});
    installer.components.back().identifier = "c1";
    Installer copy(installer);
    EXPECT_EQ(copy.status.load(), ProductStatus::InstallInProgress);
    EXPECT_DOUBLE_EQ(copy.installProgress.load(), 0.5);
    ASSERT_EQ(copy.components.size(), 1u);
    EXPECT_EQ(copy.components[0].identifier, "c1");

    ProductInfo record;
    EXPECT_EQ(record.installer.status.load(), ProductStatus::Error);
    EXPECT_TRUE(record.scanned.getResources);
    EXPECT_FALSE(record.scanned.macArmPatchNeeded);
    EXPECT_EQ(record.installerSize, 0u);
    std::map<ProductKey, ProductInfo> products;
    products[{"a", "soft"}] = record;
    EXPECT_EQ(products.at({"a", "soft"}).installer.status.load(), ProductStatus::Error);
}

TEST(Versions, ParseVersionTable)
{
    const std::uint64_t one_two = (1ull << 48) | (2ull << 32);
    struct
    {
        const char* text;
        std::uint64_t value;
    } cases[] = {
        {"7", 0},
        {"1.x", 0},
        {"70000.1", 0},
        {"", 0},
        {"0.0", 0},
        {"not_installed", 0},
        {"1.2", one_two},
        {"1.2.3.4", one_two | (3ull << 16) | 4},
        {"1.2.3.4.5", one_two | (3ull << 16) | 4},
        {"1.2.3.4.junk", one_two | (3ull << 16) | 4},
        {"1..2", 0},
        {"1.2.", 0},
        {"+1.2", one_two},
        {"-1.0", 65535ull << 48},
        {"65535.65535.65535.65535", 0xFFFFFFFFFFFFFFFFull},
        {"65536.0", 0},
        {"1.2 ", 0},
        {" 1.2", 0},
        {"-.1", 0},
        {"2.0.1", (2ull << 48) | (1ull << 16)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseVersion(c.text), c.value) << '"' << c.text << '"';
    EXPECT_LT(ParseVersion("1.9.9"), ParseVersion("1.10"));
}

TEST(Checksums, FileMd5)
{
    Corvane::Testing::TempFolder folder;
    struct
    {
        std::string content;
        const char* md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {std::string(8192, 'a'), "221994040b14294bdf7fbc128e66633c"}, // exactly one read block
        {std::string(8193, 'a'), "b7652d9bca37038c342cc0c492dd70f9"}, // one byte into the next block
        {std::string(20000, 'a'), "9bb57f821953f3c232116e38badc8e96"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileMd5(folder.write("f", c.content)), c.md5) << c.content.size();
    EXPECT_EQ(FileMd5(folder.file("missing")), "");
    EXPECT_EQ(FileMd5(folder.path().string()), "d41d8cd98f00b204e9800998ecf8427e") << "a folder reads as no bytes";
}
