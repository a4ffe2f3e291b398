/*
 * Builds a fixed list of frames, terminal windows and rendered pages, along with the text each one
 * shows, and writes and reads that text as plain rows. frame_specs picks one of two sentence sets
 * and hands it to a Builder, whose methods take sentences from pools, record them in a Truth and
 * append a FrameSpec. The count of frames so far feeds the seeds, names, chat times and English
 * speakers, and the pools keep their place between frames, so the order of the calls decides what
 * later frames contain.
 */
#include "real_screens_corpus.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>

#include "common/json.h"

namespace real_screens {

namespace {

// The sentences of one set. Each pool is used in turn, so that every
// sentence comes up about as often as the others, in several fonts and
// styles.
struct Sentences {
  // One pool serves both the terminals and the chat windows, so the chat pages go on from where
  // the terminals stopped. The same holds for the Japanese and Korean sentences.
  std::vector<std::string> chat;      // English game chat
  std::vector<std::string> quest;     // English quest and story text
  std::vector<std::string> commands;  // a shell prompt with a command after it
  // Kept without the space that follows a prompt on screen; terminal_text adds that space, so the
  // recorded truth ends at the prompt's last character.
  std::vector<std::string> prompts;   // a bare prompt, the cursor after it
  std::vector<std::string> japanese;
  std::vector<std::string> korean;
  // Both Chinese pools feed chat messages only, as the terminal contents have no Chinese case.
  std::vector<std::string> simplified;
  std::vector<std::string> traditional;
  // Spoken lines for subtitles and dialogue boxes.
  std::vector<std::string> speech_en, speech_ja, speech_ko, speech_sim, speech_tra;
  // Names for the chat lines, taken in turn. The Chinese pools hold a single name each, so all
  // chat lines of such a language come from one player.
  std::vector<std::string> players_en, players_ja, players_ko, players_sim, players_tra;
  // Not pooled: dialogue() picks the English speaker by the frame count and takes the first entry
  // for the other languages, so no list may be empty.
  std::vector<std::string> speakers_en, speakers_ja, speakers_ko, speakers_sim, speakers_tra;
  // Each inner list is one whole menu. frame_specs reads entries 0 and 1 by index, so there must
  // be at least two; the same goes for titles_en, and the vertical lists need three.
  std::vector<std::vector<std::string>> menus_en;
  std::vector<std::string> menu_ja, menu_ko, menu_sim, menu_tra;
  // {title, chapter line}
  std::vector<std::pair<std::string, std::string>> titles_en;
  // No simplified title is kept, because frame_specs draws titles in the other four languages
  // only.
  std::pair<std::string, std::string> title_ja, title_ko, title_tra;
  // Columns of vertical writing, right to left, per frame.
  std::vector<std::vector<std::string>> vertical_ja, vertical_tra;
};

// The set for held_out_set == false. Changing how many items a pool has, or their order, changes
// the text of the frames that draw on it.
const Sentences& tuning() {
  // Built once, on the first call, and alive until the program ends. Pool and Builder keep
  // pointers and references into it, so it must not become a temporary. The designated
  // initializers have to follow the order in which Sentences declares its fields.
  static const Sentences s = {
      .chat = {"Anyone up for the sunken temple? Need 2 more!", "LFG crystal caves, tank ready, bring potions.",
               "Selling 40 iron ore, whisper me offers.", "gg all, that boss took forever lol",
               "Wait at the ferry, back in 5 min.", "Who looted the red chest? It was mine!",
               "Rez timer is 30s, don't release yet.", "Drops: Ember Blade x1, Wolf Fang x3.",
               "Party full, see you at the north gate.", "Is the ranked queue broken again?",
               "Brb, dinner. Keep my spot in line!", "Healer here, 2 slots left for the raid."},
      .quest = {"Quest updated: light the three beacons (1/3).", "The lighthouse keeper has been gone for days.",
                "Collect 12 frost lilies near the frozen lake.", "Return the ledger to Captain Orrin by dusk.",
                "Cooldown: 30s. Charges remaining: x3.", "A cold draft rises from the stairs below...",
                "Reward: 250 gold and 1 Silver Compass.", "The gate opens only when all four bells ring."},
      .commands = {"rowan@camp:~$ ./launch --server eu-west --party 4", "$ tail -n 20 logs/raid-night.txt",
                   "guild@tavern:~/maps$ ls -la dungeon_07/", "$ ping -c 3 relay.example.net",
                   "mira@forge:~$ grep -i 'ember' loot.csv"},
      .prompts = {"rowan@camp:~$", "guild@tavern:~/maps$", "mira@forge:/srv/quests$"},
      .japanese = {"今夜は灯台の近くで集合しましょう。", "氷の湖で霜の百合を十二本集めてください。",
                   "赤い宝箱を開けたのは誰ですか？", "復活まであと三十秒待ってください。",
                   "北の港に新しい船が着いたらしい。", "この扉は四つの鐘が鳴ると開きます。",
                   "回復薬が足りないので分けてください。", "ボスの攻撃は右から来るので注意して！",
                   "鍛冶屋の親方が剣を直してくれた。", "次の町までは馬車で半日かかります。",
                   "地図の印は古い井戸を指している。", "明日の朝、市場で魚を売るつもりだ。"},
      .korean = {"오늘 밤 등대 앞에서 모입시다.", "얼음 호수에서 서리 백합을 열두 송이 모아 주세요.",
                 "빨간 상자를 연 사람이 누구예요?", "부활까지 삼십 초만 기다려 주세요.",
                 "북쪽 항구에 새 배가 도착했대요.", "네 개의 종이 울리면 문이 열립니다.",
                 "회복 물약이 부족해요, 조금 나눠 주세요.", "보스 공격은 오른쪽에서 오니까 조심하세요!",
                 "대장장이가 검을 고쳐 주었습니다.", "다음 마을까지 마차로 반나절 걸립니다.",
                 "지도의 표시는 오래된 우물을 가리킵니다.", "내일 아침 시장에서 생선을 팔 거예요."},
      .simplified = {"今晚在灯塔旁边集合吧。", "请在冰湖附近采集十二朵霜百合。", "谁打开了那个红色宝箱？",
                     "复活还要等三十秒，别着急。", "北边的港口来了一艘新船。", "铁匠师傅帮我把剑修好了。",
                     "地图上的标记指向那口古井。", "去下一个城镇要坐半天马车。"},
      .traditional = {"今晚在燈塔旁邊集合吧。", "請在冰湖附近採集十二朵霜百合。", "誰打開了那個紅色寶箱？",
                      "復活還要等三十秒，別著急。", "北邊的港口來了一艘新船。", "鐵匠師傅幫我把劍修好了。",
                      "地圖上的標記指向那口古井。", "去下一個城鎮要坐半天馬車。"},
      .speech_en = {"I told you the bridge would not hold.", "Keep your lantern low and follow me.",
                    "We leave at first light, with or without him.", "Did you hear that? Something is in the walls.",
                    "Three days, Mira. Three days without a word.", "If the bells ring, run for the harbour."},
      .speech_ja = {"橋はもたないと言っただろう。", "灯りを低くして、ついて来て。",
                    "夜が明けたら、彼がいなくても出発する。", "今の聞こえた？壁の中に何かいる。",
                    "三日よ、三日も連絡がないの。", "鐘が鳴ったら港まで走れ。"},
      .speech_ko = {"다리가 버티지 못할 거라고 했잖아.", "등불을 낮추고 나를 따라와.",
                    "날이 밝으면 그가 없어도 떠난다.", "방금 들었어? 벽 안에 뭔가 있어.",
                    "사흘이야, 사흘 동안 연락이 없었어.", "종이 울리면 항구로 뛰어."},
      .speech_sim = {"我早说过那座桥撑不住。", "把灯压低，跟着我走。", "天一亮就出发，不管他来不来。"},
      .speech_tra = {"我早說過那座橋撐不住。", "把燈壓低，跟著我走。", "天一亮就出發，不管他來不來。"},
      .players_en = {"Rowan", "Mira_77", "Tessa", "Kael"},
      .players_ja = {"ユウキ", "さくら"},
      .players_ko = {"하늘", "민준"},
      .players_sim = {"小龙"},
      .players_tra = {"阿明"},
      .speakers_en = {"Captain Orrin", "Mirelle"},
      .speakers_ja = {"灯台守アヤ"},
      .speakers_ko = {"선장 오린"},
      .speakers_sim = {"老船长"},
      .speakers_tra = {"老船長"},
      .menus_en = {{"New Game", "Continue", "Load Save", "Options", "Extras", "Quit"},
                   {"Inventory", "Skills", "Map", "Journal", "System"}},
      .menu_ja = {"はじめから", "つづきから", "設定", "終了"},
      .menu_ko = {"새 게임", "이어하기", "불러오기", "설정", "도감", "종료"},
      .menu_sim = {"开始游戏", "继续冒险", "系统设置", "退出游戏"},
      .menu_tra = {"開始遊戲", "繼續冒險", "系統設定", "離開遊戲"},
      .titles_en = {{"THE LANTERN ROAD", "Chapter 3: Fog over Harrow's End"},
                    {"EMBERFALL", "Chapter 1 - The Last Ferry"}},
      .title_ja = {"灯火の街道", "第三章　霧に沈む港"},
      .title_ko = {"등불의 길", "제3장 안개에 잠긴 항구"},
      .title_tra = {"燈火之路", "第三章　沉入霧中的港口"},
      .vertical_ja = {{"灯台守は夜明け前に", "小さな舟で島を出た", "残されたのは手紙一通"},
                      {"霧の深い朝だった", "鐘の音が三度響き", "港の人々は目を覚ました", "誰も理由を知らない"},
                      {"旅人よ急ぐなかれ", "道は雪に埋もれ", "宿はまだ遠い"}},
      .vertical_tra = {{"燈塔守在黎明之前", "獨自划船離開了島", "只留下一封信"},
                       {"那是霧很濃的早晨", "鐘聲響了三次", "港口的人們都醒了", "沒有人知道原因"},
                       {"旅人啊不要著急", "道路被雪埋沒", "客棧還很遠"}},
  };
  return s;
}

// The set for held_out_set == true. Its pools have the same sizes as those of tuning(), so both
// sets wrap round at the same points, while the sentences differ.
const Sentences& held_out() {
  static const Sentences s = {
      .chat = {"Caravan leaves at noon, 3 seats left!", "WTB desert scarab shell, paying 15g each.",
               "Anyone seen the sky whale? Map says east.", "Lag spike again... did we wipe?",
               "Tank pulled early, regroup at the oasis.", "Ty for the buff, you're a legend!",
               "Need 1 more for arena 3v3, pst.", "Loot: Sandglass x2, Copper Idol x1.",
               "Storm in 45s, get under the rocks!", "Guild hall meeting tonight at 8.",
               "Can someone carry me through the tower?", "Lost my mount in the dunes, help pls"},
      .quest = {"Quest updated: repair the wind pumps (2/4).", "The old cartographer waits in the salt market.",
                "Escort the water wagon to Dunerest safely.", "Find the missing pages of the sky atlas.",
                "Buff expires in 90s. Stacks: x5.", "The sand whispers a name you almost remember.",
                "Reward: 80 silver and a Glass Lantern.", "Only the east door opens when the moon is full."},
      .commands = {"nadia@oasis:~$ ./sync --realm sky-2 --retries 3", "$ cat inventory/caravan.json | jq .water",
                   "scout@dunes:~/logs$ du -sh storm_*", "$ ssh -p 2222 keeper@tower.example.org",
                   "ivo@pump:~$ make -j4 windmill"},
      .prompts = {"nadia@oasis:~$", "scout@dunes:~/logs$", "ivo@pump:/opt/caravan$"},
      .japanese = {"隊商は正午に出発する予定です。", "砂漠の甲虫の殻を十五個集めて。", "空を泳ぐ鯨を見た人はいますか？",
                   "嵐が来る前に岩陰へ隠れよう。", "塩の市場で古い地図職人が待っている。",
                   "風車を直すには銅の歯車が要る。", "この塔の最上階には誰も行ったことがない。",
                   "水の荷車を無事に町まで届けてくれ。", "月が満ちると東の扉だけが開く。",
                   "砂の中から懐かしい声が聞こえた。", "今日は市場がとても賑やかですね。",
                   "星の位置を見て道を選びなさい。"},
      .korean = {"상단은 정오에 출발할 예정입니다.", "사막 풍뎅이 껍질을 열다섯 개 모아 주세요.",
                 "하늘을 헤엄치는 고래를 본 사람 있나요?", "폭풍이 오기 전에 바위 뒤로 숨읍시다.",
                 "소금 시장에서 늙은 지도 제작자가 기다립니다.", "풍차를 고치려면 구리 톱니바퀴가 필요해요.",
                 "이 탑 꼭대기에는 아무도 가 본 적이 없어요.", "물 수레를 마을까지 무사히 데려가 주세요.",
                 "보름달이 뜨면 동쪽 문만 열립니다.", "모래 속에서 익숙한 목소리가 들렸어요.",
                 "오늘 시장은 정말 북적이네요.", "별의 위치를 보고 길을 고르세요."},
      .simplified = {"商队中午出发，还剩三个位置。", "收集十五个沙漠甲虫的外壳。", "有人见过天上游泳的鲸鱼吗？",
                     "暴风雨来之前先躲到岩石后面。", "修风车需要铜做的齿轮。", "把水车安全送到镇上。",
                     "月圆的时候只有东门会打开。", "今天的集市真热闹啊。"},
      .traditional = {"商隊中午出發，還剩三個位置。", "收集十五個沙漠甲蟲的外殼。", "有人見過天上游泳的鯨魚嗎？",
                      "暴風雨來之前先躲到岩石後面。", "修風車需要銅做的齒輪。", "把水車安全送到鎮上。",
                      "月圓的時候只有東門會打開。", "今天的市集真熱鬧啊。"},
      .speech_en = {"You were never meant to see this map.", "Hold the rope, and whatever happens, don't look down.",
                    "The wind changed. They know we're coming.", "Drink slowly. The next well is two days away.",
                    "Tell my sister I kept the promise.", "Is that... a ship? Up in the clouds?"},
      .speech_ja = {"この地図を見せるつもりはなかった。", "綱を離すな、下は見るなよ。",
                    "風が変わった。奴らに気づかれたぞ。", "ゆっくり飲め。次の井戸は二日先だ。",
                    "妹に約束は守ったと伝えてくれ。", "あれは…船？雲の上に？"},
      .speech_ko = {"너한테 이 지도를 보여 줄 생각은 없었어.", "밧줄 꽉 잡고, 절대 아래를 보지 마.",
                    "바람이 바뀌었어. 놈들이 눈치챘어.", "천천히 마셔. 다음 우물은 이틀 거리야.",
                    "동생에게 약속을 지켰다고 전해 줘.", "저건... 배야? 구름 위에?"},
      .speech_sim = {"慢慢喝，下一口井还要走两天。", "风向变了，他们知道我们来了。", "告诉我妹妹，我守住了承诺。"},
      .speech_tra = {"慢慢喝，下一口井還要走兩天。", "風向變了，他們知道我們來了。", "告訴我妹妹，我守住了承諾。"},
      .players_en = {"Nadia", "Ivo_3", "Brannoc", "Sela"},
      .players_ja = {"ハヤテ", "みなと"},
      .players_ko = {"바람", "지우"},
      .players_sim = {"阿飞"},
      .players_tra = {"小雲"},
      .speakers_en = {"Old Cartographer", "Nadia"},
      .speakers_ja = {"隊商長ハヤテ"},
      .speakers_ko = {"상단장 바람"},
      .speakers_sim = {"老商人"},
      .speakers_tra = {"老商人"},
      .menus_en = {{"Start", "Load Game", "Settings", "Credits", "Exit", "Store"},
                   {"Equipment", "Quests", "Crafting", "Guild", "Save"}},
      .menu_ja = {"冒険を始める", "続きから遊ぶ", "オプション", "タイトルへ"},
      .menu_ko = {"모험 시작", "계속하기", "옵션", "제작진", "나가기", "저장"},
      .menu_sim = {"新的旅程", "读取进度", "游戏选项", "返回标题"},
      .menu_tra = {"新的旅程", "讀取進度", "遊戲選項", "返回標題"},
      .titles_en = {{"SKYWARD CARAVAN", "Chapter 5: The Glass Dunes"},
                    {"SALT AND STARS", "Chapter 2 - A Map Without Roads"}},
      .title_ja = {"砂海の記憶", "第五章　風車の村"},
      .title_ko = {"하늘의 상단", "제5장 유리 모래 언덕"},
      .title_tra = {"沙海之憶", "第五章　風車之村"},
      .vertical_ja = {{"砂の海を渡る隊商は", "星だけを頼りに進む", "夜の風は冷たい"},
                      {"塔の鐘が鳴るとき", "空の鯨が港へ帰る", "誰もがそれを待っていた", "古い歌のとおりに"},
                      {"月は満ちて", "東の扉が開いた", "旅はここから始まる"}},
      .vertical_tra = {{"穿越沙海的商隊", "只靠星辰指引方向", "夜風十分寒冷"},
                       {"塔上鐘聲響起時", "天空的鯨魚回到港口", "人人都在等待", "就像古老的歌謠"},
                       {"月亮圓了", "東邊的門打開了", "旅程從這裡開始"}},
  };
  return s;
}

// Takes the items of a pool in turn, from the start again after the last.
class Pool {
 public:
  // Keeps only the address of the items: the vector must outlive the pool and must not be empty,
  // since take() divides by its size.
  explicit Pool(const std::vector<std::string>& items) : m_items(&items) {}
  // The counter itself never goes back; the remainder wraps it. With three items the calls give 0,
  // 1, 2, 0 and so on. The reference points into the source vector, so it stays valid after
  // further calls.
  const std::string& take() { return (*m_items)[m_next++ % m_items->size()]; }

 private:
  const std::vector<std::string>* m_items;
  std::size_t m_next = 0;
};

// Adds a language of the stock command, keeping one fixed order whatever
// order the lines come in.
void add_language(std::vector<std::string>& languages, std::string_view language) {
  // The position in this table is the sort key. Two frames with the same languages thus get the
  // same joined string from write_truth, however their lines are mixed.
  static constexpr std::array<std::string_view, 7> kOrder = {"eng",     "jpn",      "kor",         "chi_sim",
                                                             "chi_tra", "jpn_vert", "chi_tra_vert"};
  // A chat has several lines per language, so repeats are normal and leave the list as it is.
  if (std::find(languages.begin(), languages.end(), language) != languages.end()) return;
  languages.emplace_back(language);
  // Sorts by the index in kOrder: adding "eng" to {"jpn", "kor"} gives eng, jpn, kor. A name
  // missing from kOrder compares as the end of the table and so lands after the known ones.
  std::sort(languages.begin(), languages.end(), [](const std::string& a, const std::string& b) {
    return std::find(kOrder.begin(), kOrder.end(), a) < std::find(kOrder.begin(), kOrder.end(), b);
  });
}

// The five written languages of the pages.
enum class Lang { En, Ja, Ko, Sim, Tra };

// What the pages need to know of one language. The views point at string literals, so copies of
// them stay valid.
struct LangInfo {
  Script script;
  std::string_view tesseract;
  // The sans-serif font a page draws the language in (the Han characters of
  // each Chinese script and of Japanese have their own shapes).
  std::string_view font;
};

const LangInfo& info(Lang lang) {
  // Indexed by the value of Lang, so the rows must stand in the order of the enum: En, Ja, Ko,
  // Sim, Tra. A new language needs its row at the matching place.
  static const std::array<LangInfo, 5> kInfo = {{
      {Script::Latin, "eng", "DejaVu Sans"},
      {Script::Japanese, "jpn", "Noto Sans CJK JP"},
      {Script::Korean, "kor", "Noto Sans CJK KR"},
      {Script::Chinese, "chi_sim", "Noto Sans CJK SC"},
      {Script::Chinese, "chi_tra", "Noto Sans CJK TC"},
  }};
  return kInfo[static_cast<std::size_t>(lang)];
}
// Sim and Tra both give Script::Chinese, so the script alone does not tell them apart;
// tesseract_name does.
Script script_of(Lang lang) { return info(lang).script; }
std::string_view tesseract_name(Lang lang) { return info(lang).tesseract; }
std::string_view sans_font(Lang lang) { return info(lang).font; }

// Collects the frames of one set. Each public drawing method fills a FrameSpec, putting the same
// strings into the truth and into what is drawn, and ends in push(), which numbers the frame.
// Until that push, m_specs.size() is the zero-based index of the frame being built.
class Builder {
 public:
  // Starts each pool at its first item. The sentences are held by reference, so they must outlive
  // the builder; both sets are static and do.
  Builder(const Sentences& s, bool held_out)
      : m_s(s),
        m_held_out(held_out),
        m_chat(s.chat),
        m_quest(s.quest),
        m_commands(s.commands),
        m_prompts(s.prompts),
        m_ja(s.japanese),
        m_ko(s.korean),
        m_sim(s.simplified),
        m_tra(s.traditional),
        m_speech_en(s.speech_en),
        m_speech_ja(s.speech_ja),
        m_speech_ko(s.speech_ko),
        m_speech_sim(s.speech_sim),
        m_speech_tra(s.speech_tra),
        m_players_en(s.players_en),
        m_players_ja(s.players_ja),
        m_players_ko(s.players_ko),
        m_players_sim(s.players_sim),
        m_players_tra(s.players_tra) {}

  // Moves the list out, so this is the last call on a builder: the frame count that seeds and
  // names rest on goes with it.
  std::vector<FrameSpec> take() { return std::move(m_specs); }

  // ---- terminals ---------------------------------------------------------

  enum class Content { English, Japanese, Korean, Mix };

  // Adds one xterm frame. The content picks five or six lines from the pools, and a prompt adds
  // one Latin line at the end. The group is the caller's label, while the font is passed on its
  // own, so whole-screen frames can share one group across fonts.
  void terminal(const std::string& group, const std::string& font, Content content, int size_pt, Theme theme,
                bool prompt, bool whole_screen) {
    FrameSpec spec;
    Truth& truth = spec.truth;
    truth.group = group;
    auto latin = [&](const std::string& text) { truth.lines.push_back({Script::Latin, text}); };
    auto japanese = [&] { truth.lines.push_back({Script::Japanese, m_ja.take()}); };
    auto korean = [&] { truth.lines.push_back({Script::Korean, m_ko.take()}); };
    switch (content) {
      case Content::English:
        // The comma operator runs the calls from left to right, which fixes both the order of the
        // lines and the order in which the pools move on.
        latin(m_chat.take()), latin(m_quest.take()), latin(m_commands.take()), latin(m_chat.take()),
            latin(m_quest.take());
        truth.languages = {"eng"};
        break;
      case Content::Japanese:
        for (int i = 0; i < 5; ++i) japanese();
        truth.languages = {"jpn"};
        break;
      case Content::Korean:
        for (int i = 0; i < 5; ++i) korean();
        truth.languages = {"kor"};
        break;
      case Content::Mix:
        // Six lines, two for each language, alternating so that neighbouring lines differ in
        // script.
        latin(m_chat.take()), japanese(), korean(), latin(m_commands.take()), japanese(), korean();
        truth.languages = {"eng", "jpn", "kor"};
        break;
    }
    // The prompt must be the last line: terminal_text leaves off the newline after the last line
    // when the frame has a prompt.
    if (prompt) {
      latin(m_prompts.take());
      // A prompt is Latin text, so a Japanese terminal goes from jpn to eng+jpn. For English and
      // mixed content eng is already listed and nothing changes.
      add_language(truth.languages, "eng");
    }
    TerminalFrame frame{font, size_pt, theme, prompt, whole_screen};
    // A description for people, such as: xterm -fa 'DejaVu Sans Mono' -fs 12, light theme, cursor
    // after a prompt, its own window.
    truth.drawn_with = "xterm -fa '" + font + "' -fs " + std::to_string(size_pt) + ", " + std::string(name(theme)) +
                       " theme, " + (prompt ? "cursor after a prompt" : "cursor under the last line") +
                       (whole_screen ? ", whole screen with openbox" : ", its own window");
    spec.drawing = frame;
    push(std::move(spec));
  }

  // ---- pages ---------------------------------------------------------------

  static void common_fields(common::json::Writer& w, std::uint64_t seed, std::string_view background, int width,
                            int height) {
    // Writes the fields the pages have in common. The caller must already have opened the object
    // and closes it later.
    w.field("seed", seed).field("background", background).field("width", width).field("height", height);
  }

  // Each frame gets its own seed from its index. The first subtitle page has 36 terminals before
  // it, giving 1 + 37 * 36 = 1333, or 8333 in the held-out set. With 73 frames the tuning seeds
  // end at 2665, well below 7001, so the two sets share none. It has to be read before push()
  // raises the count.
  std::uint64_t seed() { return (m_held_out ? 7001 : 1) + 37 * m_specs.size(); }

  // Subtitles and dialogue boxes share these pools. The English one has six lines and seven are
  // asked for, so its first line comes up twice in a set.
  const std::string& speech(Lang lang) {
    switch (lang) {
      case Lang::En:
        return m_speech_en.take();
      case Lang::Ja:
        return m_speech_ja.take();
      case Lang::Ko:
        return m_speech_ko.take();
      case Lang::Sim:
        return m_speech_sim.take();
      case Lang::Tra:
        return m_speech_tra.take();
    }
    // Reached only with a value outside the enum; it gives the function a result on that path too.
    return m_speech_en.take();
  }

  // `style`: "outline" (-webkit-text-stroke), "ring" (eight text shadows) or
  // "shadow" (a drop shadow).
  void subtitles(Lang lang, int lines, const std::string& style, const std::string& background, int width, int height,
                 std::string_view colour) {
    FrameSpec spec;
    spec.truth.group = "subtitles";
    spec.truth.languages = {std::string(tesseract_name(lang))};
    // Taken before page() appends the frame, so it belongs to this frame's own index.
    const std::uint64_t s = seed();
    common::json::Writer w;
    w.begin_object();
    common_fields(w, s, background, width, height);
    w.field("style", style).field("font", sans_font(lang));
    // The type grows with the page: 44 at a width of 1280 or more, otherwise 34. The other page
    // kinds use the same limit with their own sizes.
    w.field("size", width >= 1280 ? 44 : 34).field("colour", colour);
    w.key("lines").begin_array();
    for (int i = 0; i < lines; ++i) {
      // Taken once and used twice. A second call to speech() would move the pool on, and the truth
      // would no longer match the page.
      const std::string& text = speech(lang);
      spec.truth.lines.push_back({script_of(lang), text});
      w.value(text);
    }
    w.end_array().end_object();
    page(std::move(spec), "subtitles", width, height, w.take(),
         style + " subtitles over a " + background + " background");
  }

  // Adds a page with a speaker's name and two spoken lines. The name is text on the screen too, so
  // it becomes the first truth line and the frame has three in all.
  void dialogue(Lang lang, const std::string& background, int width, int height) {
    FrameSpec spec;
    spec.truth.group = "dialogue";
    spec.truth.languages = {std::string(tesseract_name(lang))};
    const std::string* speaker = nullptr;
    switch (lang) {
      case Lang::En:
        // Alternates by frame index. The two English dialogues are frames 44 and 49 counted from
        // zero, so with two speakers they get entries 0 and 1.
        speaker = &m_s.speakers_en[m_specs.size() % m_s.speakers_en.size()];
        break;
      case Lang::Ja:
        speaker = &m_s.speakers_ja.front();
        break;
      case Lang::Ko:
        speaker = &m_s.speakers_ko.front();
        break;
      case Lang::Sim:
        speaker = &m_s.speakers_sim.front();
        break;
      case Lang::Tra:
        speaker = &m_s.speakers_tra.front();
        break;
    }
    spec.truth.lines.push_back({script_of(lang), *speaker});
    common::json::Writer w;
    w.begin_object();
    common_fields(w, seed(), background, width, height);
    w.field("font", sans_font(lang)).field("size", width >= 1280 ? 32 : 26).field("speaker", *speaker);
    w.key("lines").begin_array();
    for (int i = 0; i < 2; ++i) {
      const std::string& text = speech(lang);
      spec.truth.lines.push_back({script_of(lang), text});
      w.value(text);
    }
    w.end_array().end_object();
    page(std::move(spec), "dialogue", width, height, w.take(),
         "translucent dialogue box with the speaker's name over a " + background + " background");
  }

  // Adds a chat window with one entry for each element of langs, in that order; a language may
  // occur more than once. The frame's languages are gathered from the entries instead of being
  // passed in.
  void chat(const std::vector<Lang>& langs, const std::string& background, int width, int height) {
    FrameSpec spec;
    spec.truth.group = "chat";
    common::json::Writer w;
    w.begin_object();
    common_fields(w, seed(), background, width, height);
    w.field("size", width >= 1280 ? 22 : 18);
    w.key("entries").begin_array();
    // The start depends on the frame index, so windows begin at different times. The first chat
    // has 50 frames before it: 7 + 50 % 40 = 17, and its seven entries run from [21:17] to
    // [21:23].
    int minute = 7 + static_cast<int>(m_specs.size() % 40);
    for (Lang lang : langs) {
      char time[16];
      // The remainder keeps the minutes within two digits should the count pass 59; the hour stays
      // the same then.
      std::snprintf(time, sizeof time, "[21:%02d]", minute++ % 60);
      // Inside this loop the local hides the free functions called name().
      std::string name, message, separator;
      switch (lang) {
        case Lang::En:
          name = m_players_en.take(), message = m_chat.take(), separator = ": ";
          break;
        case Lang::Ja:
          name = m_players_ja.take(), message = m_ja.take(), separator = "：";
          break;
        case Lang::Ko:
          name = m_players_ko.take(), message = m_ko.take(), separator = ": ";
          break;
        case Lang::Sim:
          name = m_players_sim.take(), message = m_sim.take(), separator = "：";
          break;
        case Lang::Tra:
          name = m_players_tra.take(), message = m_tra.take(), separator = "：";
          break;
      }
      // Latin and Korean lines set the time off with a space; Japanese and
      // Chinese chat runs the time, the name and the message together.
      const bool spaced = lang == Lang::En || lang == Lang::Ko;
      // The space belongs to the time part, so the parts joined together equal the truth line:
      // "[21:17] " + "Rowan: " + message for English, but "[21:18]" + "ユウキ：" + message, with a
      // full-width colon, for Japanese.
      const std::string time_part = std::string(time) + (spaced ? " " : "");
      add_language(spec.truth.languages, tesseract_name(lang));
      // One truth line covers the whole entry, although the page receives it in three parts.
      spec.truth.lines.push_back({script_of(lang), time_part + name + separator + message});
      w.begin_object().field("font", sans_font(lang));
      w.key("parts").begin_array();
      // Each part is a pair of text and kind. The three texts must add up to the truth line above,
      // so a change to the separator or the spacing has to reach both.
      w.begin_array().value(time_part).value("time").end_array();
      w.begin_array().value(name + separator).value("name").end_array();
      w.begin_array().value(message).value("message").end_array();
      w.end_array().end_object();
    }
    w.end_array().end_object();
    page(std::move(spec), "chat", width, height, w.take(),
         "chat window of several scripts over a " + background + " background");
  }

  // Adds a page of buttons, each a truth line of its own in the order given. The list is used
  // whole and no pool moves. The column count is passed on to the page: six buttons in three
  // columns make two rows.
  void menus(Lang lang, const std::vector<std::string>& buttons, int columns, const std::string& background, int width,
             int height) {
    FrameSpec spec;
    spec.truth.group = "menus";
    spec.truth.languages = {std::string(tesseract_name(lang))};
    common::json::Writer w;
    w.begin_object();
    common_fields(w, seed(), background, width, height);
    w.field("font", sans_font(lang)).field("size", width >= 1280 ? 30 : 24).field("columns", columns);
    w.key("buttons").begin_array();
    for (const std::string& b : buttons) {
      spec.truth.lines.push_back({script_of(lang), b});
      w.value(b);
    }
    w.end_array().end_object();
    page(std::move(spec), "menus", width, height, w.take(),
         "bold menu buttons, " + std::to_string(columns) + " to a row, over a " + background + " background");
  }

  // Adds a title page with two truth lines, the title and the chapter line below it. The spacing
  // is in em, so the gaps grow with the type size.
  void title(Lang lang, const std::pair<std::string, std::string>& text, double spacing_em,
             const std::string& background, int width, int height) {
    FrameSpec spec;
    spec.truth.group = "titles";
    spec.truth.languages = {std::string(tesseract_name(lang))};
    // The text is recorded without the added letter spacing: the gaps come from styling and are
    // not characters.
    spec.truth.lines = {{script_of(lang), text.first}, {script_of(lang), text.second}};
    common::json::Writer w;
    w.begin_object();
    common_fields(w, seed(), background, width, height);
    // Only the English title is set in a serif font; the other titles and all chapter lines use
    // the language's sans-serif font.
    w.field("font", lang == Lang::En ? std::string_view("DejaVu Serif") : sans_font(lang));
    w.field("size", width >= 1280 ? 64 : 50).field("spacing", spacing_em);
    w.field("title", text.first).field("chapter", text.second).field("chapter_font", sans_font(lang));
    w.end_object();
    char spacing[32];
    // Two decimals for the description, so 0.3 reads 0.30em. The page itself gets the number.
    std::snprintf(spacing, sizeof spacing, "%.2fem", spacing_em);
    page(std::move(spec), "titles", width, height, w.take(),
         std::string("title set with letter-spacing ") + spacing + " over a " + background + " background");
  }

  // Adds a page of vertical writing, Japanese or, when the flag is false, traditional Chinese. It
  // bypasses Lang, because it needs the separate _vert language names and a choice between serif
  // and sans-serif.
  void vertical(bool japanese, const std::vector<std::string>& columns, bool serif, bool dark, int width, int height) {
    FrameSpec spec;
    spec.truth.group = "vertical";
    spec.truth.languages = {japanese ? "jpn_vert" : "chi_tra_vert"};
    // One truth line per column, in reading order, the rightmost first.
    for (const std::string& c : columns) spec.truth.lines.push_back({japanese ? Script::Japanese : Script::Chinese, c});
    const std::string font = std::string(serif ? "Noto Serif CJK " : "Noto Sans CJK ") + (japanese ? "JP" : "TC");
    common::json::Writer w;
    w.begin_object();
    // The background follows from the dark flag here, where the other pages are given one by name.
    common_fields(w, seed(), dark ? "night" : "paper", width, height);
    w.field("font", font).field("size", width >= 1280 ? 40 : 32).field("dark", dark);
    w.key("columns").begin_array();
    for (const std::string& c : columns) w.value(c);
    w.end_array().end_object();
    page(std::move(spec), "vertical", width, height, w.take(),
         std::to_string(columns.size()) + " vertical columns (writing-mode: vertical-rl) in " + font);
  }

 private:
  // The shared end of all page frames: wraps the JSON data in a PageFrame and puts the page size
  // and file name in front of the description. Spec and data are taken by value and moved on, so
  // the caller's copies are spent afterwards.
  void page(FrameSpec spec, const std::string& page_name, int width, int height, std::string data,
            std::string drawn_with) {
    spec.truth.drawn_with =
        "chromium " + std::to_string(width) + "x" + std::to_string(height) + " " + page_name + ".html: " + drawn_with;
    spec.drawing = PageFrame{page_name, width, height, std::move(data)};
    push(std::move(spec));
  }

  // The one place where frames are appended, and so where the index behind seeds and names goes
  // up. The group must be set before, as it is part of the name.
  void push(FrameSpec spec) {
    char number[8];
    // Numbers start at one with at least two digits, giving 01-xterm-dejavu for the first frame
    // and 37-subtitles for the first page. The padding keeps names in frame order when sorted as
    // text, up to 99 frames.
    std::snprintf(number, sizeof number, "%02zu", m_specs.size() + 1);
    spec.truth.name = std::string(number) + "-" + spec.truth.group;
    m_specs.push_back(std::move(spec));
  }

  // Needed beside the pools for the speakers, which are picked by index.
  const Sentences& m_s;
  bool m_held_out;
  Pool m_chat, m_quest, m_commands, m_prompts, m_ja, m_ko, m_sim, m_tra;
  Pool m_speech_en, m_speech_ja, m_speech_ko, m_speech_sim, m_speech_tra;
  Pool m_players_en, m_players_ja, m_players_ko, m_players_sim, m_players_tra;
  // Its size is state as well: seeds, names, chat times and the English speaker are derived from
  // it.
  std::vector<FrameSpec> m_specs;
};

// One terminal in the tables of frame_specs, written for the tuning set; varied() turns it into
// the held-out one.
struct TerminalRow {
  Builder::Content content;
  int size_pt;
  Theme theme;
  bool prompt;
};

// The held-out set shows the same kinds of frame at other sizes, in other
// themes and with the prompt where the tuning set has none.
TerminalRow varied(TerminalRow row, bool held_out, int smallest, int largest) {
  // Tuning rows pass through as written.
  if (!held_out) return row;
  const int span = largest - smallest + 1;
  // Moves the size three steps on and wraps within the range. For 12 to 22 the span is 11, so 12
  // becomes 15 and 22 becomes 12 + 13 % 11 = 14. No size maps to itself, as 3 is not a multiple of
  // the span, 11 or 5 here. The row's size must lie within the range.
  row.size_pt = smallest + (row.size_pt - smallest + 3) % span;
  // Goes round in a cycle, light to dark to green to light, so the theme always changes.
  row.theme = row.theme == Theme::Light ? Theme::Dark : row.theme == Theme::Dark ? Theme::Green : Theme::Light;
  // Flipping the prompt also changes the truth: a Japanese row with a prompt has six lines and
  // eng+jpn, without one five lines and jpn.
  row.prompt = !row.prompt;
  return row;
}

}  // namespace

// These words are part of the truth format, so renaming one makes rows written earlier unreadable
// to script_named.
std::string_view name(Script script) {
  switch (script) {
    case Script::Latin:
      return "latin";
    case Script::Japanese:
      return "japanese";
    case Script::Korean:
      return "korean";
    case Script::Chinese:
      return "chinese";
  }
  return "latin";
}

// Looks the text up through name(), so the two directions cannot drift apart. A new script must be
// added to this list, or read_truth will reject its lines.
std::optional<Script> script_named(std::string_view text) {
  for (Script s : {Script::Latin, Script::Japanese, Script::Korean, Script::Chinese}) {
    if (name(s) == text) return s;
  }
  return std::nullopt;
}

std::string_view name(Theme theme) {
  switch (theme) {
    case Theme::Light:
      return "light";
    case Theme::Dark:
      return "dark";
    case Theme::Green:
      return "green-on-black";
  }
  return "dark";
}

// Writes one row per field, the key up to the first space and the value after it, as read_truth
// expects. The frame's name is not among the rows. Texts must hold no newline and language names
// no plus sign, or they would not read back as they were.
std::string write_truth(const Truth& truth) {
  std::string out = "group " + truth.group + "\nlanguages ";
  // Joins with a plus sign between the names only: {"eng", "jpn"} becomes eng+jpn.
  for (std::size_t i = 0; i < truth.languages.size(); ++i) out += (i ? "+" : "") + truth.languages[i];
  out += "\ndrawn " + truth.drawn_with + "\n";
  for (const TruthLine& line : truth.lines) out += "line " + std::string(name(line.script)) + " " + line.text + "\n";
  return out;
}

// Parses the rows of write_truth in any order. A repeated group or drawn row replaces the earlier
// value, while languages and lines add up. The first bad row ends the parse with its number.
common::Result<Truth> read_truth(std::string_view text) {
  Truth truth;
  std::istringstream in{std::string(text)};
  std::string row;
  // The count goes up for empty rows too, so the number in an error is the row's place in the
  // text.
  for (int number = 1; std::getline(in, row); ++number) {
    if (row.empty()) continue;
    const auto space = row.find(' ');
    const std::string key = row.substr(0, space);
    // A row without a space is all key with an empty value. The test also keeps substr from being
    // given a position computed from npos.
    const std::string value = space == std::string::npos ? std::string() : row.substr(space + 1);
    if (key == "group") {
      truth.group = value;
    } else if (key == "languages") {
      std::istringstream parts(value);
      for (std::string part; std::getline(parts, part, '+');) {
        // Skips the empty pieces that doubled or leading plus signs leave.
        if (!part.empty()) truth.languages.push_back(part);
      }
    } else if (key == "drawn") {
      truth.drawn_with = value;
    } else if (key == "line") {
      const auto gap = value.find(' ');
      const auto script = script_named(value.substr(0, gap));
      // A missing gap means there is a script but no text. "line latin" is refused, while "line
      // latin " with its closing space is taken as an empty text.
      if (!script || gap == std::string::npos) {
        return common::Error("line " + std::to_string(number) + ": a line needs a script and its text");
      }
      // Only the first space separates, so the text keeps its own spaces.
      truth.lines.push_back({*script, value.substr(gap + 1)});
    } else {
      return common::Error("line " + std::to_string(number) + ": unknown field \"" + key + "\"");
    }
  }
  // Group, languages and at least one line are required; a missing drawn row is accepted and
  // leaves the description empty.
  if (truth.group.empty()) return common::Error("no group");
  if (truth.languages.empty()) return common::Error("no languages");
  if (truth.lines.empty()) return common::Error("no lines");
  return truth;
}

// Lists the 73 frames of one set: 30 terminal windows, 6 whole screens and 37 pages. A frame
// inserted in the middle shifts the numbers and seeds of all later ones, and often their
// sentences; one added at the end leaves the others as they are.
std::vector<FrameSpec> frame_specs(bool held_out_set) {
  const Sentences& s = held_out_set ? held_out() : tuning();
  Builder b(s, held_out_set);
  using C = Builder::Content;
  using T = Theme;

  // Terminals. With a CJK monospace font every cell is wide, Latin letters too.
  const std::string dejavu = "DejaVu Sans Mono", noto_jp = "Noto Sans Mono CJK JP", noto_kr = "Noto Sans Mono CJK KR",
                    nimbus = "Nimbus Mono PS";
  // Rows by label. The label ends up in the group, as in xterm-dejavu, and also chooses the font
  // in the loop below.
  const std::vector<std::pair<std::string, std::vector<TerminalRow>>> windows = {
      {"dejavu",
       {{C::English, 12, T::Light, true},
        {C::English, 16, T::Dark, false},
        {C::Japanese, 14, T::Green, true},
        {C::Korean, 18, T::Light, false},
        {C::Mix, 20, T::Dark, true},
        {C::English, 22, T::Green, false},
        {C::Mix, 13, T::Light, false},
        {C::Korean, 15, T::Dark, true}}},
      {"noto-jp",
       {{C::English, 12, T::Light, true},
        {C::English, 16, T::Dark, false},
        {C::Japanese, 14, T::Green, false},
        {C::Japanese, 20, T::Light, true},
        {C::Mix, 18, T::Dark, true},
        {C::English, 22, T::Green, false},
        {C::Korean, 13, T::Light, true},
        {C::Mix, 15, T::Green, false}}},
      {"noto-kr",
       {{C::English, 13, T::Dark, true},
        {C::Korean, 12, T::Light, false},
        {C::Korean, 16, T::Green, true},
        {C::English, 20, T::Light, false},
        {C::Mix, 14, T::Dark, false},
        {C::Korean, 22, T::Dark, true},
        {C::Japanese, 18, T::Green, false},
        {C::Mix, 17, T::Light, true}}},
      // A Latin-only font: Japanese and Korean would come from a fallback font
      // cut to its short cells.
      {"nimbus",
       {{C::English, 12, T::Dark, true},
        {C::English, 14, T::Light, false},
        {C::English, 16, T::Green, true},
        {C::English, 18, T::Dark, false},
        {C::English, 20, T::Light, true},
        {C::English, 22, T::Green, false}}},
  };
  for (const auto& [group, rows] : windows) {
    // Any label not named here gets the Nimbus font, so a new group needs its own branch.
    const std::string& font = group == "dejavu"    ? dejavu
                              : group == "noto-jp" ? noto_jp
                              : group == "noto-kr" ? noto_kr
                                                   : nimbus;
    for (const TerminalRow& row : rows) {
      // The range is that of the sizes in the tables. For the held-out set the third row, Japanese
      // at 14 points, green, with a prompt, becomes 17 points, light, without one.
      const TerminalRow r = varied(row, held_out_set, 12, 22);
      b.terminal("xterm-" + group, font, r.content, r.size_pt, r.theme, r.prompt, false);
    }
  }
  // The whole 1280 x 720 screen: sizes that leave room for the title bar.
  const std::vector<std::pair<std::string, TerminalRow>> screens = {
      {dejavu, {C::Mix, 13, T::Dark, true}},       {noto_jp, {C::English, 14, T::Light, false}},
      {noto_kr, {C::Korean, 14, T::Green, true}},  {nimbus, {C::English, 16, T::Dark, false}},
      {noto_jp, {C::Japanese, 16, T::Dark, true}}, {dejavu, {C::English, 12, T::Light, false}},
  };
  for (const auto& [font, row] : screens) {
    // The narrower range keeps the varied sizes as small as the listed ones: 14 becomes 12 and 13
    // becomes 16, where the window range would give 17 and 16.
    const TerminalRow r = varied(row, held_out_set, 12, 16);
    b.terminal("xterm-screen", font, r.content, r.size_pt, r.theme, r.prompt, true);
  }

  // Pages. Backgrounds: noise, foliage, gradient, stripes, mixed (all of them).
  const bool h = held_out_set;
  b.subtitles(Lang::En, 1, "outline", h ? "stripes" : "foliage", 960, 540, "#ffffff");
  b.subtitles(Lang::Ja, 1, "shadow", h ? "mixed" : "noise", 1280, 720, "#ffffff");
  b.subtitles(Lang::Ko, 1, "ring", h ? "foliage" : "stripes", 960, 540, "#fff3a0");
  b.subtitles(Lang::Sim, 1, "shadow", h ? "noise" : "mixed", 1280, 720, "#ffffff");
  b.subtitles(Lang::En, 2, "shadow", h ? "foliage" : "gradient", 1280, 720, "#ffffff");
  b.subtitles(Lang::Tra, 1, "outline", h ? "gradient" : "noise", 960, 540, "#ffffff");
  b.subtitles(Lang::Ja, 2, "ring", h ? "noise" : "foliage", 1280, 720, "#fff3a0");
  b.subtitles(Lang::Ko, 2, "shadow", h ? "stripes" : "mixed", 960, 540, "#ffffff");

  // Two English boxes, the first and the last, so that both English speakers appear.
  b.dialogue(Lang::En, h ? "mixed" : "foliage", 960, 540);
  b.dialogue(Lang::Ja, h ? "stripes" : "gradient", 1280, 720);
  b.dialogue(Lang::Ko, h ? "noise" : "mixed", 960, 540);
  b.dialogue(Lang::Sim, h ? "foliage" : "stripes", 1280, 720);
  b.dialogue(Lang::Tra, h ? "gradient" : "noise", 960, 540);
  b.dialogue(Lang::En, h ? "noise" : "mixed", 1280, 720);

  using L = Lang;
  // Each window has seven entries, and between them the six cover all five languages.
  b.chat({L::En, L::Ja, L::Ko, L::En, L::Sim, L::Tra, L::Ja}, h ? "gradient" : "foliage", 960, 540);
  b.chat({L::En, L::En, L::Ko, L::Ko, L::En, L::Ja, L::En}, h ? "foliage" : "noise", 1280, 720);
  b.chat({L::Sim, L::Tra, L::En, L::Sim, L::Tra, L::En, L::Ja}, h ? "mixed" : "stripes", 960, 540);
  b.chat({L::Ja, L::Ja, L::En, L::Ko, L::Ja, L::En, L::Ko}, h ? "stripes" : "gradient", 1280, 720);
  b.chat({L::En, L::Tra, L::En, L::Tra, L::Ko, L::Sim, L::En}, h ? "noise" : "mixed", 960, 540);
  b.chat({L::Ko, L::En, L::Ja, L::Sim, L::Ko, L::Tra, L::En}, h ? "foliage" : "noise", 1280, 720);

  // The column counts divide the button counts evenly, 6 by 3, 4 by 4, 6 by 2, 5 by 5, 4 by 2 and
  // 4 by 4, so there is no short row. A menu of another length may need another count.
  b.menus(Lang::En, s.menus_en[0], 3, h ? "noise" : "foliage", 1280, 720);
  b.menus(Lang::Ja, s.menu_ja, 4, h ? "foliage" : "stripes", 960, 540);
  b.menus(Lang::Ko, s.menu_ko, 2, h ? "gradient" : "mixed", 1280, 720);
  b.menus(Lang::En, s.menus_en[1], 5, h ? "stripes" : "noise", 960, 540);
  b.menus(Lang::Tra, s.menu_tra, 2, h ? "mixed" : "gradient", 960, 540);
  b.menus(Lang::Sim, s.menu_sim, 4, h ? "foliage" : "mixed", 1280, 720);

  // The spacing runs from 0.3 to 0.8 em, widest on the second English title.
  b.title(Lang::En, s.titles_en[0], 0.3, h ? "gradient" : "mixed", 1280, 720);
  b.title(Lang::Ja, s.title_ja, 0.5, h ? "foliage" : "gradient", 960, 540);
  b.title(Lang::Ko, s.title_ko, 0.4, h ? "mixed" : "stripes", 1280, 720);
  b.title(Lang::Tra, s.title_tra, 0.6, h ? "stripes" : "noise", 960, 540);
  b.title(Lang::En, s.titles_en[1], 0.8, h ? "noise" : "foliage", 1280, 720);

  // The arguments are the same for both sets here; the held-out frames differ in their text and
  // seed.
  b.vertical(true, s.vertical_ja[0], true, false, 960, 540);
  b.vertical(false, s.vertical_tra[0], true, true, 1280, 720);
  b.vertical(true, s.vertical_ja[1], false, true, 1280, 720);
  b.vertical(false, s.vertical_tra[1], false, false, 960, 540);
  b.vertical(true, s.vertical_ja[2], true, true, 960, 540);
  b.vertical(false, s.vertical_tra[2], true, false, 1280, 720);
  return b.take();
}

// Joins the truth lines into the text for a terminal, so what is shown and what is expected come
// from one source. An empty list gives an empty string.
std::string terminal_text(const FrameSpec& spec) {
  // Null for a page frame, in which case all lines end in a newline.
  const auto* terminal = std::get_if<TerminalFrame>(&spec.drawing);
  std::string out;
  const auto& lines = spec.truth.lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only the last line can be the prompt, as terminal() adds it after the content:
    // "rowan@camp:~$" comes out with a space and no newline.
    const bool last = i + 1 == lines.size();
    out += lines[i].text;
    // The prompt waits for a command: the cursor stands after its space.
    out += last && terminal != nullptr && terminal->prompt ? " " : "\n";
  }
  return out;
}

}  // namespace real_screens
