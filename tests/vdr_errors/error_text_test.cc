// Texts of every result code: the metadata runtime's GBK texts checked in UTF-8
// through the C library's own iconv, the lower-16-bit selection, the unknown and
// success texts, and the support code's English texts.
#include "vdr/error_text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>
#include <thread>

#include "vdr/errors.h"

namespace {

// One row of the table: a result code written as an unsigned literal so the high bit can be given
// directly, and the text it must yield, in UTF-8.
struct Expected {
    uint32_t code;
    const char* utf8;
};

// Rows cover every low-16-bit value from 0x0400 to 0x0470 in order, 113 in all; the count check
// below catches a dropped or repeated row.
const Expected kTexts[] = {
    {0x82010400u, "没有错误"},
    {0x82010401u,
     "剪裁版本错误，其取值应大于元数据基准版本,"
     "并且小于元数据的当前版本\n如果元数据有版本指示器，则剪裁版本必须不小于版本指示器允许的最小版"
     "本"},
    {0x82010402u, "网络编码信息缓冲区剩余空间不够"},
    {0x82010403u, "此元素的refer属性值不正确，其值不能为负数且必须比count属性值小"},
    {0x82010404u, "元数据描述复合数据类型嵌套层次超过32层"},
    {0x82010405u, "不支持的元数据类型"},
    {0x82010406u, "string类型的元素其字符串长度超过了预定最大长度"},
    {0x82010407u, "本地存储缓冲区剩余空间不够"},
    {0x82010408u, "元素数版本指示器的值不正确"},
    {0x82010409u, "分配存储空间失败"},
    {0x8201040Au, "解析XML信息错误"},
    {0x8201040Bu, "XML元素树中没有根元素"},
    {0x8201040Cu, "无效的元数据根元素"},
    {0x8201040Du, "元数据描述名字空间冲突，即不能将根元素name属性值不同的信息加到同一个库中"},
    {0x8201040Eu, "宏定义元素必须指定name属性"},
    {0x8201040Fu, "include元素必须定义file属性"},
    {0x82010410u, "没有指定version属性"},
    {0x82010411u, "根元素ID冲突，即不能将根元素ID属性值不同的信息加到同一个库中"},
    {0x82010412u, "不支持的元数据描述XML标签集版本"},
    {0x82010413u, "元数据库参数不正确"},
    {0x82010414u, "元数据库校验和不正确"},
    {0x82010415u, "需加到元数据描述库中的宏定义数比预定义的要多"},
    {0x82010416u, "宏定义元素没有值属性"},
    {0x82010417u, "不支持的数据类型"},
    {0x82010418u, "元数据描述库根元素必须指定name属性"},
    {0x82010419u, "没有足够的空间存储自定义数据类型"},
    {0x8201041Au, "字符串缓冲区空间不够"},
    {0x8201041Bu, "union/stuct元素必须包含name属性"},
    {0x8201041Cu, "同类型的union和stuct元素不容许同名"},
    {0x8201041Du, "该宏名没有定义"},
    {0x8201041Eu, "同一父元素下不能出现ID相同的子元素"},
    {0x8201041Fu, "entry元素必须包含type属性"},
    {0x82010420u, "entry的type属性值无效"},
    {0x82010421u, "entry的io属性值无效"},
    {0x82010422u, "entry的unique属性不正确，正确取值为false,true"},
    {0x82010423u, "entry的notnull属性不正确，正确取值为false,true"},
    {0x82010424u, "entry的size属性值不正确"},
    {0x82010425u, "entry的sortkey属性值不正确"},
    {0x82010426u, "entry的select属性值不正确"},
    {0x82010427u, "entry的maxid属性不正确"},
    {0x82010428u, "entry的minid属性不正确"},
    {0x82010429u, "entry的minid和maxid属性值不正确"},
    {0x8201042Au, "entry的count属性值不正确"},
    {0x8201042Bu, "entry的id属性值不正确"},
    {0x8201042Cu, "entry的default属性值不正确"},
    {0x8201042Du, "entry的sortmethod属性值不正确"},
    {0x8201042Eu, "entry的datetime属性值不正确"},
    {0x8201042Fu, "entry的date属性值不正确"},
    {0x82010430u, "entry的time属性值不正确"},
    {0x82010431u, "entry的ip属性值不正确"},
    {0x82010432u, "entry的extendtotable属性不正确"},
    {0x82010433u, "struct元素的size属性不正确"},
    {0x82010434u, "struct元素的align属性值不正确"},
    {0x82010435u, "struct元素的versionindicator属性不正确"},
    {0x82010436u, "元素的sizetype/sizeinfo属性值不正确"},
    {0x82010437u, "struct元素的splittablefactor属性值不正确"},
    {0x82010438u, "struct元素的primarykey属性值不正确"},
    {0x82010439u, "index元素的column属性值不正确"},
    {0x8201043Au, "struct元素的splittablekey属性值不正确"},
    {0x8201043Bu, "struct元素的splittablerule属性值不正确"},
    {0x8201043Cu, "struct元素的strictinput属性值不正确"},
    {0x8201043Du, "struct元素的dependonstruct属性值不正确"},
    {0x8201043Eu, "元素的path不正确，不能正确匹配meta中的元素"},
    {0x8201043Fu, "元素的偏移值不对"},
    {0x82010440u, "将信息写到缓冲区时空间不够"},
    {0x82010441u, "自定义数据类型没有包含任何子成员"},
    {0x82010442u, "entry元素的refer属性值不正确"},
    {0x82010443u, "entry元素的sizeinfo属性值不正确"},
    {0x82010444u, "不支持的IO流"},
    {0x82010445u, "写文件失败"},
    {0x82010446u, "打开文件写失败"},
    {0x82010447u,
     "二进制元数据库文件无效,"
     "请确定生成元数据文件的VDR库函数构建版本和读取此文件的VDR库函数构建版本一致"},
    {0x82010448u, "打开文件读失败"},
    {0x82010449u, "可以变数组必须指定refer属性"},
    {0x8201044Au, "元数据中sizeinfo成员前的成员的存储空间必须是固定的"},
    {0x8201044Bu, "中文字符串转换成unicode字符串失败"},
    {0x8201044Cu, "entry元素的值不满足键约束"},
    {0x8201044Du, "不支持的数据库管理系统DBMS"},
    {0x8201044Eu, "不支持为复合数据类型数组成员生成建表语句"},
    {0x8201044Fu, "连接数据库服务器失败"},
    {0x82010450u, "不支持的数据操作"},
    {0x82010451u, "该剪裁版本无法生成有效的主键信息"},
    {0x82010452u, "执行数据库SQL语句失败"},
    {0x82010453u, "数据库连接错误"},
    {0x82010454u, "取SQL查询结果失败"},
    {0x82010455u, "SQL查询结果集为空"},
    {0x82010456u, "结果集中没有更多的数据记录或出现了错误"},
    {0x82010457u, "当前数据行中不存在指定的数据域"},
    {0x82010458u, "不支持为存储空间不固定的结构生成建表语句"},
    {0x82010459u, "生成元数据库文件的vdr工具的核心数据构建版本和vdr库的核心数据构构建版本不一致"},
    {0x8201045Au, "元数据库的散列值和期望的散列值不一致"},
    {0x8201045Bu, "结构体成员的实际索引数与预计的不一致"},
    {0x8201045Cu, "成员的vesion属性值不正确"},
    {0x8201045Du, "数据所在的数据库表是分表存储的,但此数据的元数据描述没有指定分表关键字"},
    {0x8201045Eu, "处理macrosgroup属性失败"},
    {0x8201045Fu, "entry的bindmacrosgroup属性值无效"},
    {0x82010460u, "成员取值已经超出此类型的值域范围"},
    {0x82010461u, "在可扩展的结构体数组成员中定义了不容许出现的属性"},
    {0x82010462u, "当发现复合数据类型数据成员时，调用回调失败"},
    {0x82010463u, "当发现简单数据类型成员时,调用回调函数失败"},
    {0x82010464u, "成员的autoincrement属性无效，目前只有非数组整数数据类型的成员才能定义此属性"},
    {0x82010465u, "成员的custom属性值无效,请确定属性值的长度不超过最大长度限制"},
    {0x82010466u, "结构体的uniqueentryname属性值无效,此属性的属性值只能为true/false"},
    {0x82010467u, "将结构体成员展开存储时会出现重名"},
    {0x82010468u, "参数无效，请检查每个参数是否满足接口的前置条件约束"},
    {0x82010469u, "在展开存储时需要添加前缀的结构体不支持建立所有成员名字偏移索引表"},
    {0x8201046Au, "设置db属性失败"},
    {0x8201046Bu, "结构体成员中，只容许最后一个成员是可变数组类型的成员"},
    {0x8201046Cu,
     "结构题成员中，没有定义size属性的string类型成员(其存储空间是可变的)"
     "只能作为最后一个成员，且不能为数组"},
    {0x8201046Du, "名字串太长，超过了最大长度限制"},
    {0x8201046Eu,
     "生成元数据库文件的系统平台与生成vdr库的系统平台不一致，请注意32位平台与64位平台的区别"},
    {0x8201046Fu, "xml文件中存在无法解析的include关系"},
    {0x82010470u,
     "网络数据包中的版本指示器值不正确，其取值应大于元数据基准版本,"
     "并且小于元数据的当前版本\n如果元数据有版本指示器，则版本指示器的值必须不小于版本指示器允许的"
     "最小版本"},
};

// Converts a GBK text from VdrErrorString into UTF-8 with the C library's iconv, so the GBK bytes
// can be compared with the UTF-8 literals above. It uses EXPECT rather than ASSERT because gtest's
// ASSERT macros only compile in functions returning void.
std::string GbkToUtf8(const char* gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = gbk;
    // A GBK character takes one or two bytes and becomes at most three UTF-8 bytes, so three times
    // the input length is always enough room.
    std::string out(in.size() * 3 + 1, '\0');
    char* src = in.data();
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    // iconv advances src and dst and lowers both counts as it converts; on failure the GBK input
    // is printed to show which text broke.
    EXPECT_NE(iconv(cd, &src, &src_left, &dst, &dst_left), static_cast<size_t>(-1)) << gbk;
    iconv_close(cd);
    // dst_left is the unused tail of out, so this keeps exactly the converted bytes.
    out.resize(out.size() - dst_left);
    return out;
}

TEST(ErrorString, EveryCodeHasItsText) {
    // 0x0470 - 0x0400 + 1 = 113 rows.
    ASSERT_EQ(sizeof kTexts / sizeof kTexts[0], 113u);
    for (const Expected& e : kTexts) {
        // The cast turns the unsigned literal into the negative int32 the API takes; for example
        // 0x82010401 keeps its low bits 0x0401 with the sign bit set.
        const auto code = static_cast<int32_t>(e.code);
        EXPECT_EQ(GbkToUtf8(VdrErrorString(code)), e.utf8) << std::hex << e.code;
        // The UTF-8 variant must return the same text directly, with no conversion by the caller.
        EXPECT_STREQ(VdrErrorStringUtf8(code), e.utf8) << std::hex << e.code;
        // Only the lower 16 bits select the text.
        const auto other = static_cast<int32_t>((e.code & 0xFFFFu) | 0x80AB0000u);
        // The code is rebuilt with the same low 16 bits and 0x80AB as its upper half, keeping the
        // sign bit so it stays negative; for example 0x82010405 becomes 0x80AB0405 and must give
        // the same result.
        EXPECT_EQ(VdrErrorString(other), VdrErrorString(code)) << std::hex << e.code;
    }
}

TEST(ErrorString, SuccessUnknownAndNamedCodes) {
    const std::string none = "没有错误";
    const std::string unknown = "未知错误";
    // Non-negative codes give the success text whatever their low bits: 0x0401 selects a failure
    // text when the sign bit is set, but here it yields the success text.
    for (int32_t code : {0, 5, INT32_MAX, 0x0401}) {
        EXPECT_EQ(GbkToUtf8(VdrErrorString(code)), none) << code;
    }
    // Negative codes whose low bits lie outside 0x0400 to 0x0470 give the unknown text: one past
    // each end of the table, all bits set, the sign bit alone (low bits 0, unlike 0x82010400) and
    // low bits 0xFFFF.
    for (uint32_t code : {0x82010471u, 0x820103FFu, 0xFFFFFFFFu, 0x80000000u, 0x8201FFFFu}) {
        EXPECT_EQ(GbkToUtf8(VdrErrorString(static_cast<int32_t>(code))), unknown)
            << std::hex << code;
    }
    // The last row of the table is also reached through the named constant kVdrErrBadVersionField.
    EXPECT_EQ(VdrErrorString(static_cast<int32_t>(0x82010470u)),
              VdrErrorString(kVdrErrBadVersionField));
    // The named codes of errors.h land on their own texts.
    EXPECT_EQ(GbkToUtf8(VdrErrorString(kVdrErrBadArgument)),
              "参数无效，请检查每个参数是否满足接口的前置条件约束");
    EXPECT_EQ(GbkToUtf8(VdrErrorString(kVdrErrValueRange)), "成员取值已经超出此类型的值域范围");
    EXPECT_EQ(GbkToUtf8(VdrErrorString(kVdrErrBadDate)), "entry的date属性值不正确");
    EXPECT_EQ(GbkToUtf8(VdrErrorString(kVdrErrWideConversion)),
              "中文字符串转换成unicode字符串失败");
}

// Each thread has its own UTF-8 buffer: mine is read only after another thread has asked for a
// different code, so one shared buffer would have left mine holding the date text.
TEST(ErrorString, Utf8BufferPerThread) {
    const char* mine = VdrErrorStringUtf8(kVdrErrBadIp);
    std::string other;
    std::thread([&] { other = VdrErrorStringUtf8(kVdrErrBadDate); }).join();
    EXPECT_STREQ(mine, "entry的ip属性值不正确");
    EXPECT_EQ(other, "entry的date属性值不正确");
}

TEST(CppErrorString, EveryCodeAndBeyond) {
    // Texts of the codes 0 to -30, indexed by the negated code.
    const char* texts[] = {
        "no error",
        "available free space in buffer is not enough",
        "available data in buffer is not enough",
        "string length surpass defined size",
        "string length smaller than min string length",
        "string sizeinfo inconsistent with real length",
        "reffer value can not be minus",
        "reffer value bigger than count or size",
        "pointer-type argument is NULL",
        "cut-version is smaller than base-version",
        "cut-version not covers entry refered by versionindicator",
        "inet_ntoa failed when parse vdr_ip_t",
        "value variable of vdr_ip_t is invalid",
        "value variable of vdr_time_t is invalid",
        "value variable of vdr_date_t is invalid",
        "value variable of vdr_datetime_t is invalid",
        "function 'localtime' or 'localtime_r' failed",
        "invalid hex-string length, must be an even number",
        "invalid hex-string format, each character must be a hex-digit",
        "NULL pointer as parameter",
        "cutVer from net-msg not in [BASEVERSION, CURRVERSION]",
        "string-formated value underflow or overflow",
        "failed to open file with read-mode",
        "failed to open file with write-mode",
        "failed to read data from file",
        "failed to write data into file",
        "failed to allocate heap memory",
        "failed to parse XML-formated data",
        "XML root-node is NOT what expected",
        "failed to parse integer or float from string",
        "specified macro name has NOT been defined",
    };
    // Code -i must yield texts[i]; STREQ compares contents, not pointers.
    for (int32_t i = 0; i <= 30; ++i) EXPECT_STREQ(VdrCppErrorString(-i), texts[i]) << -i;
    // Every code outside 0 to -30 falls back to "no error", including -31 just past the last text,
    // positive codes and both int32 extremes.
    for (int32_t code : {-31, 1, INT32_MIN, INT32_MAX, -1000}) {
        EXPECT_STREQ(VdrCppErrorString(code), "no error") << code;
    }
    // The named constants must yield the texts at index 1 and 30.
    EXPECT_STREQ(VdrCppErrorString(kVdrCppNoSpace), texts[1]);
    EXPECT_STREQ(VdrCppErrorString(kVdrCppNoSuchMacro), texts[30]);
}

}  // namespace
