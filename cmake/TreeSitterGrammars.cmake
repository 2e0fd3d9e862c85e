# Placeholder: the tree-sitter runtime and grammars are added here.
