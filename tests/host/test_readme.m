function test_readme()
  % The README's Octave example runs as written: the indented lines from its addpath on
  % (the plug-ins are already on the path here) give a successful run with a gradient.
  here = fileparts(mfilename('fullpath'));
  lines = strsplit(fileread(fullfile(here, '..', '..', 'README.md')), "\n");
  first = find(strcmp(lines, "    addpath('build/plugins')"), 1);
  check_true(~isempty(first), 'the README shows how to put the plug-ins on the path');
  if isempty(first)
    return;
  end
  block = {};
  for i = first + 1:numel(lines)
    if numel(lines{i}) < 5 || ~strcmp(lines{i}(1:4), '    ')
      break;
    end
    block{end+1} = lines{i};
  end
  check_true(any(~cellfun(@isempty, regexp(block, '^\s*sol = Quorvan\('))), 'the example calls Quorvan');
  sol = [];
  evalc(strjoin(block, "\n"));
  check_true(isstruct(sol) && sol.status == 0, 'the README example succeeds');
  check_true(isstruct(sol) && isfinite(sol.llh) && isequal(size(sol.sllh), [3 1]) && ...
             all(isfinite(sol.sllh)), 'the README example gives a likelihood and its gradient');
end
