#include "MemoryStream.h"
#include "Tamber/RegularTree.inl"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

using Orvel::RegularTreeNode;
using Orvel::RegularTreeNodeRecordSize;

namespace imagetest {
/// A payload whose image holds its id in the first 8 of its 16 bytes and nothing in the rest, the size
/// of the adapted indexer's payload.
struct Tagged {
  int64_t id = 0;
};
/// A payload of a given image size, standing in for the density and 2-form payloads.
template <size_t Bytes>
struct Sized {};
} // namespace imagetest

namespace Orvel {
template <>
struct RegularTreeNodeImage<imagetest::Tagged> {
  static constexpr size_t Size = 16;
  static void Write(const imagetest::Tagged& data, unsigned char* out) { StoreImageField(out, data.id); }
};
template <size_t Bytes>
struct RegularTreeNodeImage<imagetest::Sized<Bytes>> {
  static constexpr size_t Size = Bytes;
  static void Write(const imagetest::Sized<Bytes>&, unsigned char* out) { out[Bytes - 1] = 0xAB; }
};
} // namespace Orvel

// The record sizes of the system's node types: adapted, density and 2-form payloads.
static_assert(RegularTreeNodeRecordSize<3, imagetest::Tagged> == 40, "");
static_assert(RegularTreeNodeRecordSize<4, imagetest::Tagged> == 48, "");
static_assert(RegularTreeNodeRecordSize<3, imagetest::Sized<120>> == 144, "");
static_assert(RegularTreeNodeRecordSize<4, imagetest::Sized<184>> == 216, "");
static_assert(RegularTreeNodeRecordSize<3, imagetest::Sized<24>> == 48, "");
static_assert(RegularTreeNodeRecordSize<4, imagetest::Sized<48>> == 80, "");

namespace {

template <unsigned int D>
using Node = RegularTreeNode<D, imagetest::Tagged, unsigned short>;

/// A node rebuilt from an image alone.
template <unsigned int D>
struct ReadNode {
  uint64_t address = 0;
  uint16_t depth = 0;
  uint16_t offset[D] = {};
  uint64_t parent = 0;
  uint64_t children = 0;
  int64_t id = 0;
  std::vector<unsigned char> undefined; // bytes that carry nothing: header padding, unused payload
  std::vector<ReadNode> child;
};

/// Rebuilds the tree from an image the way a reader of the output files must: the first record is the
/// top; a record with a non-zero children address owns the next unread block; child i of a record with
/// children address C has address C + i * S, and the top's address is its children's parent value.
template <unsigned int D>
class ImageReader {
public:
  static constexpr size_t S = RegularTreeNodeRecordSize<D, imagetest::Tagged>;
  static constexpr size_t N = 1u << D;
  static constexpr size_t P = D == 3 ? 24 : 32; // payload position, the parent field 16 bytes before

  explicit ImageReader(const std::vector<unsigned char>& bytes) : bytes(bytes) {}

  ReadNode<D> read() {
    ReadNode<D> top = record();
    children(top);
    if (!top.child.empty()) top.address = top.child[0].parent;
    EXPECT_EQ(position, bytes.size()) << "bytes after the image";
    return top;
  }
  size_t blocks = 0;

private:
  ReadNode<D> record() {
    EXPECT_LE(position + S, bytes.size());
    if (position + S > bytes.size()) return {};
    const unsigned char* r = bytes.data() + position;
    ReadNode<D> node;
    node.depth = Field<uint16_t>(r);
    for (unsigned int k = 0; k < D; k++) node.offset[k] = Field<uint16_t>(r + 2 + 2 * k);
    node.parent = Field<uint64_t>(r + P - 16);
    node.children = Field<uint64_t>(r + P - 8);
    node.id = Field<int64_t>(r + P);
    node.undefined.assign(r + 2 + 2 * D, r + P - 16);
    node.undefined.insert(node.undefined.end(), r + P + 8, r + S);
    position += S;
    return node;
  }
  void children(ReadNode<D>& node) {
    if (node.children == 0) return;
    blocks++;
    for (size_t i = 0; i < N; i++) {
      node.child.push_back(record());
      node.child.back().address = node.children + i * S;
    }
    for (ReadNode<D>& c : node.child) children(c);
  }
  template <typename T>
  static T Field(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
  }

  const std::vector<unsigned char>& bytes;
  size_t position = 0;
};

/// Expects the rebuilt tree to be the written one: shape, depths, offsets, payloads, links consistent
/// with the addresses, zeros where nothing is defined, and the writer's own address numbering.
template <unsigned int D>
void ExpectSameTree(const Node<D>& node, const ReadNode<D>& read, uint64_t parentAddress,
                    const typename Node<D>::ImageAddresses& addresses) {
  EXPECT_EQ(read.depth, node.depth);
  for (unsigned int k = 0; k < D; k++) EXPECT_EQ(read.offset[k], node.offset[k]);
  EXPECT_EQ(read.id, node.nodeData.id);
  EXPECT_EQ(read.parent, parentAddress);
  EXPECT_EQ(read.address, addresses(&node));
  EXPECT_NE(read.address, 0u);
  EXPECT_EQ(read.undefined, std::vector<unsigned char>(read.undefined.size(), 0));
  ASSERT_EQ(read.child.size(), node.children ? Node<D>::ChildCount : 0u);
  EXPECT_EQ(read.children, node.children ? read.child[0].address : 0u);
  for (size_t i = 0; i < read.child.size(); i++)
    ExpectSameTree<D>(node.children[i], read.child[i], read.address, addresses);
}

/// The example tree: root R with children A, A0 with children B, B3 with C, A1 with E. Ids give each
/// node's block letter (1 to 5 for R, A, B, C, E) times 100 plus its child index.
template <unsigned int D>
struct ExampleTree {
  Node<D> root;
  ExampleTree() {
    root.nodeData.id = 100;
    Give(root, 2);
    Give(root.children[0], 3);
    Give(root.children[0].children[3], 4);
    Give(root.children[1], 5);
  }
  ~ExampleTree() { root.deleteChildren(); }
  static void Give(Node<D>& node, int letter) {
    node._initChildren();
    for (unsigned int j = 0; j < Node<D>::ChildCount; j++) node.children[j].nodeData.id = letter * 100 + j;
  }
};

/// Gives a root its children and five paths down to depth 5 whose end nodes get the ids 1 to 5.
template <unsigned int D>
void Grow(Node<D>& root) {
  root._initChildren();
  int64_t id = 1;
  for (double x : {0.1, 0.15, 0.5, 0.77, 0.99}) {
    Orvel::Point<double, D> p, center;
    for (unsigned int k = 0; k < D; k++) {
      p[k] = k % 2 ? x : 1 - x;
      center[k] = 0.5;
    }
    root.children->insert(p, 4, center, 1.0)->nodeData.id = id++;
  }
}

template <typename T>
class TreeImageTest : public testing::Test {};
TYPED_TEST_SUITE(TreeImageTest, Dimensions);

} // namespace

TYPED_TEST(TreeImageTest, BlocksFollowInPreOrder) {
  constexpr unsigned int D = TypeParam::value;
  constexpr size_t S = RegularTreeNodeRecordSize<D, imagetest::Tagged>, N = 1u << D;
  ExampleTree<D> tree;
  MemoryStream stream;
  stream.write(uint64_t(7)); // the count keeps what came before
  ASSERT_TRUE(tree.root.write(stream, false));
  EXPECT_EQ(stream.count, 8 + S * (1 + 4 * N));
  ASSERT_EQ(stream.bytes.size(), stream.count);

  // R, then the blocks A, B, C, E.
  std::vector<int64_t> ids;
  for (size_t at = 8; at < stream.bytes.size(); at += S) ids.push_back(stream.read<int64_t>(at + S - 16));
  std::vector<int64_t> expected = {100};
  for (int letter : {2, 3, 4, 5})
    for (unsigned int j = 0; j < N; j++) expected.push_back(letter * 100 + j);
  EXPECT_EQ(ids, expected);

  const std::vector<unsigned char> image(stream.bytes.begin() + 8, stream.bytes.end());
  ImageReader<D> reader(image);
  const ReadNode<D> top = reader.read();
  EXPECT_EQ(reader.blocks, 4u);
  EXPECT_EQ(top.parent, 0u);
  const typename Node<D>::ImageAddresses addresses(tree.root);
  EXPECT_EQ(addresses.blockCount(), 4u);
  EXPECT_EQ(addresses.imageSize(), image.size());
  EXPECT_EQ(addresses(&tree.root), S);
  EXPECT_EQ(addresses(nullptr), 0u);
  ExpectSameTree<D>(tree.root, top, 0, addresses);
}

TYPED_TEST(TreeImageTest, ImagesOfGrownTreesReadBack) {
  constexpr unsigned int D = TypeParam::value;
  Node<D> root;
  Grow<D>(root);
  MemoryStream stream;
  ASSERT_TRUE(root.write(stream, false));
  ImageReader<D> reader(stream.bytes);
  const ReadNode<D> top = reader.read();
  const typename Node<D>::ImageAddresses addresses(root);
  EXPECT_EQ(reader.blocks, addresses.blockCount());
  ExpectSameTree<D>(root, top, 0, addresses);

  // The bytes depend on the tree only: a second tree grown the same way writes the same image.
  Node<D> twin;
  Grow<D>(twin);
  MemoryStream twinStream;
  twin.write(twinStream, false);
  EXPECT_EQ(twinStream.bytes, stream.bytes);

  // An image written from an inner node starts with a record without parent.
  const Node<D>& inner = root.children[0];
  MemoryStream innerStream;
  inner.write(innerStream, false);
  ImageReader<D> innerReader(innerStream.bytes);
  const ReadNode<D> innerTop = innerReader.read();
  ExpectSameTree<D>(inner, innerTop, 0, typename Node<D>::ImageAddresses(inner));
  root.deleteChildren();
  twin.deleteChildren();
}

TEST(TreeImageTest, RecordSizesOfTheSystemsPayloads) {
  struct Case {
    size_t size;
    size_t expected;
  };
  // A root with leaves as children: S (1 + 2^D) bytes, 360 for the D = 3 adapted tree.
  auto imageSize = [](auto root) {
    root->_initChildren();
    MemoryStream stream;
    root->write(stream, false);
    EXPECT_EQ(stream.bytes.size(), stream.count);
    // The payload writer's last byte lands at the end of every record.
    EXPECT_EQ(stream.bytes.back(), 0xAB);
    root->deleteChildren();
    delete root;
    return stream.count;
  };
  using imagetest::Sized;
  for (const Case& c : {Case{imageSize(new RegularTreeNode<3, Sized<16>, unsigned short>), 360},
                        Case{imageSize(new RegularTreeNode<4, Sized<16>, unsigned short>), 48 * 17},
                        Case{imageSize(new RegularTreeNode<3, Sized<120>, unsigned short>), 144 * 9},
                        Case{imageSize(new RegularTreeNode<4, Sized<184>, unsigned short>), 216 * 17},
                        Case{imageSize(new RegularTreeNode<3, Sized<24>, unsigned short>), 48 * 9},
                        Case{imageSize(new RegularTreeNode<4, Sized<48>, unsigned short>), 80 * 17}})
    EXPECT_EQ(c.size, c.expected);
}

TYPED_TEST(TreeImageTest, FailedWritesAreReportedAndCounted) {
  constexpr unsigned int D = TypeParam::value;
  constexpr size_t S = RegularTreeNodeRecordSize<D, imagetest::Tagged>, N = 1u << D;
  ExampleTree<D> tree;
  MemoryStream stream;
  stream.failAfter = S + N * S; // the root record and block A fit, block B does not
  EXPECT_FALSE(tree.root.write(stream, false));
  EXPECT_EQ(stream.count, S * (1 + 4 * N));
  // Block B was refused, and so were C and E, which the writer still handed over.
  EXPECT_EQ(stream.bytes.size(), S + N * S);
}

TYPED_TEST(TreeImageTest, NodesOutsideTheImageHaveNoAddress) {
  constexpr unsigned int D = TypeParam::value;
  ExampleTree<D> tree;
  const typename Node<D>::ImageAddresses addresses(tree.root.children[0]);
  EXPECT_EXIT(addresses(&tree.root.children[1]), testing::ExitedWithCode(1),
              "^\\[ERROR\\] Tamber/RegularTree \\(Line [0-9]+\\)\n.*::ImageAddresses::operator \\(\\)\n"
              "        Node is not part of the tree image: depth 1\n$");
}
