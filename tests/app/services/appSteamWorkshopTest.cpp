/*
 * Checks the Workshop operations from their parameter checks to the values that AsyncOpDone
 * receives. Answer starts an operation, posts the matching call result and runs a check on r,
 * whose first value is the error text or nil. The fake's log proves which client calls were made
 * and in what order. Item ids go to the script as text and are accepted both as text and as
 * numbers.
 */
#include "tests/app/services/steamTestSupport.h"

namespace {

class SteamWorkshopTest : public test::SteamCallTest {};

TEST_F(SteamWorkshopTest, ParameterErrorsStartNothing)
{
	Start(false);
	// Parameters are checked before the service: a wrong count gives 'Invalid Parameter' even with
	// no client, while CreateItem, whose parameters pass, gets as far as the missing interface and
	// gives 'Failed'.
	EXPECT_EQ(Run("check(async.AsyncSteamWorkshopSubscribeItem(true) == 'Invalid Parameter')\n"
				  "check(async.AsyncSteamWorkshopSubscribeItem(true, 1, 2) == 'Invalid Parameter')\n"
				  "check(async.AsyncSteamWorkshopUpdateItem(true, 'x') == 'Invalid Parameter')\n"
				  "check(async.AsyncSteamWorkshopUserOwnsItem(true, 1, 2) == 'Invalid Parameter')\n"
				  "check(async.AsyncSteamWorkshopCreateItem(true) == 'Failed')\n"
				  "check(SteamWorkshopItems() == '')"),
			  "");
	std::string reports = log.Take();
	EXPECT_NE(reports.find("VEX::AsyncSteamWorkshopCreateItem::ReadParams: ::SteamUGC()"), std::string::npos);
	EXPECT_NE(reports.find("VEX::l_SteamWorkshopItems: pApi"), std::string::npos);
	EXPECT_EQ(reports.find("SubscribeItem::ReadParams"), std::string::npos); // counts are not reported
	VEX::SteamDone();

	MOR::SetTupMode(true);
	Start();
	EXPECT_EQ(Run("check(async.AsyncSteamWorkshopSubscribeItem(true, 1) == 'Failed' and SteamWorkshopItems() == '')"),
			  "");
	reports = log.Take();
	EXPECT_NE(reports.find("VEX::AsyncSteamWorkshopSubscribeItem::ReadParams: !MOR::IsTupMode()"), std::string::npos);
	EXPECT_NE(reports.find("VEX::l_SteamWorkshopItems: !MOR::IsTupMode()"), std::string::npos);
	EXPECT_EQ(fake.TakeLog(), "");
}

TEST_F(SteamWorkshopTest, ResultCodesBecomeTexts)
{
	Start();
	struct Case {
		int32_t result;
		const char* check;
	} cases[] = {
		{1, "check(r.n == 3 and r[1] == nil and r[2] == '12345' and r[3] == true)"},
		{25, "check(r.n == 1 and r[1] == 'Limit exceeded (file size, quota, ...)')"},
		{2, "check(r[1] == 'Failed')"},
		{4, "check(r[1] == 'Failed')"},
		{3, "check(r[1] == 'No/failed network connection')"},
		{105, "check(r[1] == 'The IP address has been banned from taking this action')"},
		{106, "check(r[1] == 'Failed')"},
	};
	// Result 105 has a text of its own, while 4 and 106 have none and fall back to 'Failed'.
	// Success gives nil, the id as text and the event's flag.
	for (const Case& c : cases)
		EXPECT_EQ(Answer("async.AsyncSteamWorkshopCreateItem(true, 'ignored')",
						 platform::CreateItemResult{c.result, 12345, true}, c.check),
				  "")
			<< c.result;
	EXPECT_EQ(fake.log.front(), "CreateItem(440,0)");
	// A call the client did not take ends at once.
	fake.nextCall = 0;
	// With no call to answer, the operation must complete without a posted result.
	EXPECT_EQ(Run("op = async.AsyncSteamWorkshopCreateItem(true)"), "");
	EXPECT_TRUE(DispatchUntil("res[op] and res[op][1] == 'Failed'"));
}

TEST_F(SteamWorkshopTest, UpdateSubmitsTheTableInOrder)
{
	Start();
	// Values of the wrong type are handled field by field: the number 7 becomes text, the table
	// given as image name becomes an empty one, and screenshot updates that are no table or have
	// no index are skipped.
	EXPECT_EQ(Answer("async.AsyncSteamWorkshopUpdateItem(true, {item_id = '12345', title = 'T', description = 7,\n"
					 "  content_os_folder = 'dir', image_os_filename = {}, change_note = 'n', publish = true,\n"
					 "  tags = {'a', true, 3, 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n',\n"
					 "          'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w'},\n"
					 "  add_screenshots = {'s1', 's2'}, remove_screenshots = {3, 1},\n"
					 "  update_screenshots = {{index = 2, file = 'u2'}, 'bad', {file = 'no index'}}})",
					 platform::SubmitItemUpdateResult{1, true, 12345}, "check(r.n == 2 and r[1] == nil and r[2] == true)"),
			  "");
	// The order of the calls is fixed by the code, not by the script table, which has none. Only
	// the first 20 of the 25 tag entries count: 'a' to 'r' with true and 3 among them. The boolean
	// uses up a place but is dropped, so 19 tags are sent.
	EXPECT_EQ(fake.TakeLog(), "StartItemUpdate(440,12345);Title(T);Description(7);Visibility(0);"
							  "Tags(a,3,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r);Content(dir);Preview();"
							  "RemovePreview(3);RemovePreview(1);AddPreview(s1,0);AddPreview(s2,0);"
							  "UpdatePreview(2,u2);Submit(n);");
	// Without tags they are cleared; without publish the visibility stays;
	// a list that does not read is left out whole.
	EXPECT_EQ(Answer("async.AsyncSteamWorkshopUpdateItem(true, {item_id = {}, remove_screenshots = {1, 'x'}})",
					 platform::SubmitItemUpdateResult{2, false, 0}, "check(r.n == 1 and r[1] == 'Failed')"),
			  "");
	// The unreadable item id became 0, and the failed submission is reported to the script as text
	// and to the log as a number.
	EXPECT_EQ(fake.TakeLog(), "StartItemUpdate(440,0);Title();Description();Tags();Content();Preview();Submit();");
	EXPECT_NE(log.Take().find("AsyncSteamWorkshopUpdateItem error: 2"), std::string::npos);
}

TEST_F(SteamWorkshopTest, OwnershipAndPreviews)
{
	Start();
	const uint64_t user = 76561197960265733ull;
	fake.details[12345] = {12345, 1, 440, user};
	fake.details[999] = {999, 9, 0, 0};
	// The second value tells whether the app matches and the third whether the owner does. Passing
	// 'x' as the app in the next call therefore turns only the second one false.
	EXPECT_EQ(Answer("async.AsyncSteamWorkshopUserOwnsItem(true, '76561197960265733', 440, 12345)",
					 platform::SteamUGCQueryCompleted{12345, 1, 1, 1, false}, "check(r.n == 3 and r[2] == true and r[3] == true)"),
			  "");
	EXPECT_EQ(Answer("async.AsyncSteamWorkshopUserOwnsItem(true, '76561197960265733', 'x', '12345')",
					 platform::SteamUGCQueryCompleted{12345, 1, 1, 1, false}, "check(r[2] == false and r[3] == true)"),
			  "");
	// The details of item 999 carry result 9, yet the operation reports no error, just false for
	// both questions.
	EXPECT_EQ(Answer("async.AsyncSteamWorkshopUserOwnsItem(true, 1, 440, 999)",
					 platform::SteamUGCQueryCompleted{999, 1, 1, 1, false},
					 "check(r.n == 3 and r[1] == nil and r[2] == false and r[3] == false)"),
			  "");
	// Only previews of type 0 are images. Their index is the position in the full list counted
	// from 0, so skipping the video leaves 1 and 2, the numbers the client itself uses.
	fake.previews = {{1, "video"}, {0, "a.png"}, {0, "b.png"}};
	EXPECT_EQ(Answer("async.AsyncSteamWorkshopGetPreviewImages(true, 0, 0, 12345)",
					 platform::SteamUGCQueryCompleted{12345, 1, 1, 1, false},
					 "local p = r[2] check(#p == 2 and p[1].index == 1 and p[1].file == 'a.png' and p[2].index == 2)"),
			  "");
	EXPECT_EQ(fake.TakeLog(), "Query(12345,1);Query(12345,1);Query(999,1);Query(12345,1);AdditionalPreviews(1);");
}

TEST_F(SteamWorkshopTest, SubscriptionsAndInstalledItems)
{
	Start();
	EXPECT_EQ(Answer("async.AsyncSteamWorkshopSubscribeItem(true, 12345)",
					 platform::RemoteStorageSubscribePublishedFileResult{1, 12345}, "check(r.n == 1 and r[1] == nil)"),
			  "");
	EXPECT_EQ(Answer("async.AsyncSteamWorkshopUnsubscribeItem(true, '12345')",
					 platform::RemoteStorageUnsubscribePublishedFileResult{15, 12345}, "check(r[1] == 'Access denied')"),
			  "");
	EXPECT_EQ(fake.TakeLog(), "Subscribe(12345);Unsubscribe(12345);");
	EXPECT_NE(log.Take().find("AsyncSteamWorkshopUnsubscribeItem error: 15"), std::string::npos);
	// Item 2 is subscribed but has no installed folder; it is left out and the list closes up
	// without a gap.
	fake.subscribed = {{1, {true, "/w/1"}}, {2, {false, ""}}, {3, {true, "/w/3"}}};
	EXPECT_EQ(Run("local f = SteamWorkshopItems() check(#f == 2 and f[1] == '/w/1' and f[2] == '/w/3')"), "");
}

} // namespace
