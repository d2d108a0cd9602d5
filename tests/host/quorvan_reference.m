function ref = quorvan_reference()
  % The stored reference solution of the base model (tests/reference/quorvan_reference.h),
  % as host arrays: times (nt x 1), parameters (nsets x 3), and per parameter set s
  % x{s} (nt x 8), sx{s} (nt x 8 x 3), y{s} (nt x 1), sy{s} (nt x 3).
  here = fileparts(mfilename('fullpath'));
  text = fileread(fullfile(here, '..', 'reference', 'quorvan_reference.h'));
  nt = scalar_of(text, 'nt');
  nsets = scalar_of(text, 'nsets');
  ref.times = values_of(text, 'times')(:);
  ref.parameters = reshape(values_of(text, 'parameters'), 3, nsets)';
  x = values_of(text, 'x');
  sx = values_of(text, 'sx');
  y = values_of(text, 'y');
  sy = values_of(text, 'sy');
  for s = 1:nsets
    % C arrays are row-major: the last index runs fastest
    ref.x{s} = reshape(x((s-1)*nt*8 + (1:nt*8)), 8, nt)';
    ref.y{s} = y((s-1)*nt + (1:nt))(:);
    ref.sy{s} = reshape(sy((s-1)*nt*3 + (1:nt*3)), 3, nt)';
    block = reshape(sx((s-1)*nt*24 + (1:nt*24)), 8, 3, nt);   % (ix, ip, it)
    ref.sx{s} = permute(block, [3 1 2]);                       % (it, ix, ip)
  end
end

function v = scalar_of(text, name)
  tok = regexp(text, ['constexpr int ' name ' = (\d+);'], 'tokens', 'once');
  v = str2double(tok{1});
end

function v = values_of(text, name)
  tok = regexp(text, ['constexpr double ' name '\[[^=]*= ([^;]*);'], 'tokens', 'once');
  v = str2num(['[' regexprep(tok{1}, '[{}]', ' ') ']']);
end
