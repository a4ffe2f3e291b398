#pragma once
// The built-in glossary as the backends must send it: compact JSON, terms in
// byte order. Written out here rather than taken from the code under test.

#include <string>

namespace translate {

inline const std::string kBuiltinJson =
    R"j({"LF":"looking for members","LF2M":"looking for 2 more members","LFM":"looking for members",)j"
    R"j("PQ":"party quest","boss":"boss (Korean 보스)","dps":"damage dealer role (Korean 딜러)","ez":"easy",)j"
    R"j("gg":"good game","healer":"healer role (Korean 힐러)","obo":"or best offer","pst":"whisper me",)j"
    R"j("raid":"raid (Korean 레이드, never 공격)","tank":"tank role (Korean 탱커)","wtb":"want to buy",)j"
    R"j("wts":"want to sell"})j";

}  // namespace translate
